// The hotkey interface: its signals live with the moc output of this unit.
#include "GUI/FloatingGraph/GlobalHotkey.h"
