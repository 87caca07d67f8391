// Shadows Qt's own header for targets that build on QtCore only (halvet_refuse_qt_gui): every QtWidgets header includes
// this one first, so including any of them stops the compile here.
#error "this target builds on QtCore only: QtWidgets belongs to app/ui"
