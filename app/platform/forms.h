// The interface forms: builds the Qt Designer form of a window by its name
// onto a widget.
#ifndef OSTRAVUE_FORMS_H
#define OSTRAVUE_FORMS_H

class QWidget;

// True when name is a known form; its controls become children of w.
bool PsetupForm(const char *name, QWidget *w);
// Whether the window of the form carries the menu bar.
bool PformHasMenus(const char *name);
// Whether the form is a modal dialog (a prompt, an alert, an options or a
// progress window) of the window it asks for.
bool PformIsDialog(const char *name);

#endif
