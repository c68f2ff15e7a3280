/*
 * Finds a form by name in a fixed table and runs its generated set-up code on the caller's widget.
 * Each public function goes through Find, so an unknown or null name gives false.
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
// Gives the generated form classes, which share no base, one function type that the table can
// hold. The form object may die on return: it merely points at the controls, which belong to w.
template <class Form>
void Setup(QWidget *w) {
  Form f;
  f.setupUi(w);
}

struct FormEntry {
  const char *name;
  void (*setup)(QWidget *);
  bool menus;
  bool dialog;
};

// A new form needs its generated header included above and a row here; the name is matched
// exactly, case included.
const FormEntry kForms[] = {
    {"MainWindow", Setup<Ui::MainWindow>, true, false},
    {"ImageWindow", Setup<Ui::ImageWindow>, true, false},
    {"InfoWindow", Setup<Ui::InfoWindow>, false, false},
    {"InputWindow", Setup<Ui::InputWindow>, false, true},
    {"AboutWindow", Setup<Ui::AboutWindow>, false, false},
    {"ConfirmWindow", Setup<Ui::ConfirmWindow>, false, true},
    {"PositionWindow", Setup<Ui::PositionWindow>, false, true},
    {"ProgressWindow", Setup<Ui::ProgressWindow>, false, true},
    {"SaveWindow", Setup<Ui::SaveWindow>, false, true},
    {"HDRWindow", Setup<Ui::HDRWindow>, false, true},
    {"DateWindow", Setup<Ui::DateWindow>, false, true},
    {"WebWindow", Setup<Ui::WebWindow>, false, true},
    {"ShowWindow", Setup<Ui::ShowWindow>, false, true},
    {"AlertWindow", Setup<Ui::AlertWindow>, false, true},
};

// The result points into the static table, so it stays valid and is not to be freed.
const FormEntry *Find(const char *name) {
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

bool PformIsDialog(const char *name) {
  const FormEntry *f = Find(name);
  return f && f->dialog;
}
