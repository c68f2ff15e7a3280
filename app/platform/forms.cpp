/*
 * Turns a window form's name into the generated Qt Designer class that lays it out, through one
 * constant table. Both entry points search that table from the top, so a name without a row gives
 * false from either of them, and the widget passed in stays untouched. A new form needs its
 * generated header and a row in the table.
 */
#include "platform/forms.h"

#include <cstring>

#include "ui_aboutwindow.h"
#include "ui_alertwindow.h"
#include "ui_confirmwindow.h"
#include "ui_datewindow.h"
#include "ui_hdrwindow.h"
#include "ui_imagewindow.h"
#include "ui_infowindow.h"
#include "ui_inputwindow.h"
#include "ui_mainwindow.h"
#include "ui_positionwindow.h"
#include "ui_progresswindow.h"
#include "ui_savewindow.h"
#include "ui_showwindow.h"
#include "ui_webwindow.h"

namespace {
template <class Form>
void Setup(QWidget *w) {
  // The form object may die on return, because the controls it made belong to w and outlive it.
  Form f;
  f.setupUi(w);
}

struct FormEntry {
  const char *name;
  void (*setup)(QWidget *);
  bool menus;
};

const FormEntry kForms[] = {
    {"MainWindow", Setup<Ui::MainWindow>, true},
    {"ImageWindow", Setup<Ui::ImageWindow>, true},
    {"InfoWindow", Setup<Ui::InfoWindow>, false},
    {"InputWindow", Setup<Ui::InputWindow>, false},
    {"AboutWindow", Setup<Ui::AboutWindow>, false},
    {"ConfirmWindow", Setup<Ui::ConfirmWindow>, false},
    {"PositionWindow", Setup<Ui::PositionWindow>, false},
    {"ProgressWindow", Setup<Ui::ProgressWindow>, false},
    {"SaveWindow", Setup<Ui::SaveWindow>, false},
    {"HDRWindow", Setup<Ui::HDRWindow>, false},
    {"DateWindow", Setup<Ui::DateWindow>, false},
    {"WebWindow", Setup<Ui::WebWindow>, false},
    {"ShowWindow", Setup<Ui::ShowWindow>, false},
    {"AlertWindow", Setup<Ui::AlertWindow>, false},
};

const FormEntry *Find(const char *name) {
  // A null name matches no row, as it is tested before strcmp sees it.
  for (const FormEntry &f : kForms)
    if (name && strcmp(f.name, name) == 0) return &f;
  return nullptr;
}
}  // namespace

bool PsetupForm(const char *name, QWidget *w) {
  const FormEntry *f = Find(name);
  if (!f) return false;
  f->setup(w);
  return true;
}

bool PformHasMenus(const char *name) {
  const FormEntry *f = Find(name);
  return f && f->menus;
}
