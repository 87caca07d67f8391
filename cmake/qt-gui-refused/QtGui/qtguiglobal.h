// Shadows Qt's own header for targets that build on QtCore only (halvet_refuse_qt_gui): every QtGui header includes
// this one first, so including any of them stops the compile here.
#error "this target builds on QtCore only: QtGui belongs to app/ui"
