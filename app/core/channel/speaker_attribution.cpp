#include "app/core/channel/speaker_attribution.h"
