#include "app/core/channel/text_echo_guard.h"
