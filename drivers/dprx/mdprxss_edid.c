// SPDX-License-Identifier: GPL-2.0
#include "mdprxss.h"
const u8 morlek_edid[MDPRXSS_EDID_SIZE] = { 0 };
