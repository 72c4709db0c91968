// The one QtGui header the check includes: the export macro.
#define Q_GUI_EXPORT
