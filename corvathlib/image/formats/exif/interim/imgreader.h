#include "pimage.h"
