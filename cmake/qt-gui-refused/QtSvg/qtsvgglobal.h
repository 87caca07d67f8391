// Shadows Qt's own header for targets that build on QtCore only (halvet_refuse_qt_gui): every QtSvg header includes
// this one first, so including any of them stops the compile here.
#error "this target builds on QtCore only: QtSvg belongs to app/ui"
