/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Morlek chroma resampler: the controls it adds to its sub-device.
 */
#ifndef MORLEK_CRESAMPLE_H
#define MORLEK_CRESAMPLE_H

/* Menu controls, 0 = "Even", 1 = "Odd". */
#define MCRESAMPLE_CID_FIELD_PARITY	0x0098c921
#define MCRESAMPLE_CID_CHROMA_PARITY	0x0098c922

#endif /* MORLEK_CRESAMPLE_H */
