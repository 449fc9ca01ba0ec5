/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Morlek HDMI 2.1 receiver subsystem: the per-device state shared by the
 * parts of the driver, the option record handed to the HDMI PHY through
 * phy_configure(), and what each file offers the files above it (the
 * register map is mhdmirx_regs.h).
 *
 * The files are layered; each calls only the ones below it:
 *
 *   mhdmirx_main.c                   probe, remove, the platform driver
 *   mhdmirx_irq.c   mhdmirx_ops.c    interrupt thread; sub-device calls
 *   mhdmirx_frl.c   mhdmirx_video.c  FRL training; video properties
 *   mhdmirx_core.c                   interrupt enables, stream data,
 *                                    EDID RAM, PHY control
 *   mhdmirx_scdc.c                   SCDC fields through the access port
 *
 * The PHY's callbacks and the interrupt handlers enter from outside, through
 * the pointers probe hands over.
 */
#ifndef MHDMIRX_H
#define MHDMIRX_H

#include <linux/bits.h>
#include <linux/build_bug.h>
#include <linux/clk.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/mutex.h>
#include <linux/phy/phy.h>
#include <linux/stddef.h>
#include <linux/types.h>
#include <linux/spinlock.h>
#include <linux/workqueue.h>
#include <media/media-entity.h>
#include <media/v4l2-subdev.h>

/* SCDC fields: indices into frlscdcfield. */
enum mhdmirx_scdc_field {
	MHDMIRX_SCDC_SINK_VERSION = 0,
	MHDMIRX_SCDC_SOURCE_VERSION,
	MHDMIRX_SCDC_CED_UPDATE,
	MHDMIRX_SCDC_SOURCE_TEST_UPDATE,
	MHDMIRX_SCDC_FRL_START,
	MHDMIRX_SCDC_FLT_UPDATE,
	MHDMIRX_SCDC_RSED_UPDATE,
	MHDMIRX_SCDC_TMDS_CONFIG,
	MHDMIRX_SCDC_SCRAMBLER_STATUS,
	MHDMIRX_SCDC_FLT_NO_RETRAIN,
	MHDMIRX_SCDC_FRL_RATE,
	MHDMIRX_SCDC_FFE_LEVELS,
	MHDMIRX_SCDC_FLT_NO_TIMEOUT,
	MHDMIRX_SCDC_CH_LOCKED,
	MHDMIRX_SCDC_FLT_READY,
	MHDMIRX_SCDC_LN0_LTP_REQ,
	MHDMIRX_SCDC_LN1_LTP_REQ,
	MHDMIRX_SCDC_LN2_LTP_REQ,
	MHDMIRX_SCDC_LN3_LTP_REQ,
	MHDMIRX_SCDC_CED_FIRST,		/* 19 to 29: error counters */
	MHDMIRX_SCDC_FIELDS = 30,
};

#define MHDMIRX_SCDC_READ_FAILED	0xffffffff

/* Ln_LTP_req values besides the patterns 5 to 8. */
#define MHDMIRX_LTP_NONE		0x0
#define MHDMIRX_LTP_FFE_CHANGE		0xe
#define MHDMIRX_LTP_RATE_CHANGE		0xf

enum mhdmirx_frl_state {
	MHDMIRX_FRL_LEGACY = 0,
	MHDMIRX_FRL_READY = 1,
	MHDMIRX_FRL_RATE_RECEIVED = 2,
	MHDMIRX_FRL_LINK_READY = 3,
	MHDMIRX_FRL_VIDEO_READY = 4,
	MHDMIRX_FRL_PATTERN_CHECK = 5,
	MHDMIRX_FRL_TIMEOUT = 6,
	MHDMIRX_FRL_UPDATE = 7,
	MHDMIRX_FRL_PASSED = 8,
	MHDMIRX_FRL_PASS_PUBLISHED = 9,
	MHDMIRX_FRL_START = 11,
	MHDMIRX_FRL_ACTIVE = 12,
};

enum mhdmirx_stream_state {
	MHDMIRX_STREAM_IDLE = 0,
	MHDMIRX_STREAM_INIT = 1,
	MHDMIRX_STREAM_LOCK = 2,
	MHDMIRX_STREAM_ARM = 3,
	MHDMIRX_STREAM_UP = 4,
	MHDMIRX_STREAM_DOWN = 5,
	MHDMIRX_STREAM_FRL_TRAINING = 6,
};

enum mhdmirx_color_space {
	MHDMIRX_CS_RGB = 0,
	MHDMIRX_CS_YUV422 = 1,
	MHDMIRX_CS_YUV444 = 2,
	MHDMIRX_CS_YUV420 = 3,
};

/* Blocks in the order of intr_pending. */
enum mhdmirx_block {
	MHDMIRX_BLK_PIO,
	MHDMIRX_BLK_TMR,
	MHDMIRX_BLK_VTD,
	MHDMIRX_BLK_DDC,
	MHDMIRX_BLK_PKT,
	MHDMIRX_BLK_AUD,
	MHDMIRX_BLK_LNKSTA,
	MHDMIRX_BLK_FRL,
	MHDMIRX_BLK_COUNT,
};

/*
 * Media-bus codes of the platform kernel for formats mainline lacks
 * (colour format and component width of the core's output).
 */
#define MHDMIRX_MBUS_RBG101010_1X30	0x1100
#define MHDMIRX_MBUS_RBG121212_1X36	0x1101
#define MHDMIRX_MBUS_RBG161616_1X48	0x1102
#define MHDMIRX_MBUS_UYVY16_1X32	0x2108
#define MHDMIRX_MBUS_VUY10_1X30		0x2102
#define MHDMIRX_MBUS_VUY12_1X36		0x2104
#define MHDMIRX_MBUS_VUY16_1X48		0x2107
#define MHDMIRX_MBUS_Y420_8_1X24	0x2100
#define MHDMIRX_MBUS_Y420_10_1X30	0x2101
#define MHDMIRX_MBUS_Y420_12_1X36	0x2103
#define MHDMIRX_MBUS_Y420_16_1X48	0x2106

#define MHDMIRX_PHY_LANES		4
#define MHDMIRX_NUM_CLKS		3
#define MHDMIRX_EDID_BLOCK_SIZE		128

/* Callback kinds of hdmiphy_opts.cb_kind. */
#define MHDMIRX_PHY_CB_RXINIT		0
#define MHDMIRX_PHY_CB_RXREADY		1

/*
 * The option record the HDMI PHY driver takes through phy_configure(). It
 * is zero-filled before the fields of a request are set; each request bit
 * that is set is acted on. The byte positions are the PHY driver's and
 * are checked below; bit fields fill their byte from bit 0 up (the
 * little-endian layout of the arm64 ABI).
 */
struct hdmiphy_opts {
	/* byte 0 */
	u8 set_clk_ratio : 1;	/* apply clk_ratio */
	u8 clk_ratio : 1;	/* 1: TMDS bit clock ratio 1/40, 0: 1/10 */
	u8 set_cable : 1;	/* apply cable */
	u8 cable : 1;		/* 1: connected */
	u8 rsvd0_4 : 2;
	u8 config_tmds : 1;	/* transceivers to TMDS */
	u8 config_frl : 1;	/* transceivers to FRL at linerate, lanes */
	u8 rsvd1[7];
	u64 linerate;		/* FRL line rate per lane, bit/s */
	u8 lanes;		/* FRL lane count */
	u8 get_refclk;		/* return the receive reference clock */
	u8 rsvd18[6];
	u64 refclk;		/* returned: reference clock, Hz */
	/* byte 32 */
	u8 register_cb : 1;	/* register cb */
	u8 rsvd32_1 : 7;
	u8 rsvd33[7];
	void (*cb)(void *ctx);
	void *cb_ctx;
	u32 cb_kind;		/* MHDMIRX_PHY_CB_* */
	u8 rsvd60[4];
	/* byte 64 */
	u8 rsvd64_0 : 1;
	u8 stream_params : 1;	/* apply ppc and bpc */
	u8 rsvd64_2 : 6;
	u8 rsvd65[15];
	u8 ppc;			/* pixels per clock */
	u8 bpc;			/* bits per component */
	u8 rsvd82;
	u8 reset;		/* reset the receive transceivers */
	u8 rsvd84[28];
};

static_assert(offsetof(struct hdmiphy_opts, rsvd1) == 1);
static_assert(offsetof(struct hdmiphy_opts, linerate) == 8);
static_assert(offsetof(struct hdmiphy_opts, lanes) == 16);
static_assert(offsetof(struct hdmiphy_opts, get_refclk) == 17);
static_assert(offsetof(struct hdmiphy_opts, refclk) == 24);
static_assert(offsetof(struct hdmiphy_opts, rsvd33) == 33);
static_assert(offsetof(struct hdmiphy_opts, cb) == 40);
static_assert(offsetof(struct hdmiphy_opts, cb_ctx) == 48);
static_assert(offsetof(struct hdmiphy_opts, cb_kind) == 56);
static_assert(offsetof(struct hdmiphy_opts, rsvd60) == 60);
static_assert(offsetof(struct hdmiphy_opts, rsvd65) == 65);
static_assert(offsetof(struct hdmiphy_opts, ppc) == 80);
static_assert(offsetof(struct hdmiphy_opts, bpc) == 81);
static_assert(offsetof(struct hdmiphy_opts, reset) == 83);
static_assert(sizeof(struct hdmiphy_opts) >= 112);
/* The PHY reads it as a union phy_configure_opts: never past its end. */
static_assert(sizeof(struct hdmiphy_opts) >= sizeof(union phy_configure_opts));

/* The last reading of the timing detector (horizontal values scaled). */
struct mhdmirx_timing {
	u16 hact;
	u16 htotal;
	u16 hbp;
	u16 hfp;
	u16 hsync;
	u16 vact;
	u16 vtotal[2];	/* field 0, field 1 */
	u16 vfp[2];
	u16 vbp[2];
	u16 vsync[2];
};

struct mhdmirx_state {
	struct device *dev;
	void __iomem *regs;
	struct v4l2_subdev sd;
	struct media_pad pad;
	struct v4l2_mbus_framefmt mbus_fmt;
	struct v4l2_dv_timings dv_timings;
	struct mhdmirx_timing timing;
	u8 vsync_pos;
	u8 hsync_pos;
	u32 color_space;
	u32 color_depth;
	u32 frame_rate;
	u8 interlaced;
	u32 frl_state;
	u8 frl_line_rate;
	u32 frl_rate;
	u8 frl_lanes;
	u8 ffe_levels;
	u8 ffe_adjust;
	u8 flt_update_pending;
	u8 ltp_req[4];
	u8 ltp_cfg[4];
	u8 flt_no_retrain;
	u8 phy_reset_needed;
	u8 phy_reset_done;
	u8 lts3_ticks;
	u32 stream_state;
	u32 pixel_clock;
	u32 ref_clock;
	u8 cable_connected;
	u8 avi_retries;
	u8 frl_mode;
	struct mutex mhdmi_mutex;	/* serialises the EDID calls */
	struct workqueue_struct *work_queue;
	struct delayed_work hotplug_work;	/* delayed hot-plug high */
	/*
	 * The PHY callbacks when the PHY calls them in interrupt context:
	 * their PHY calls sleep, so they run on work_queue.
	 */
	struct work_struct phy_rxinit_work;
	struct work_struct phy_rxready_work;
	spinlock_t phy_cb_lock;	/* guards phy_cb_stopped */
	bool phy_cb_stopped;	/* remove began: no more callback work */
	struct phy *phy[MHDMIRX_PHY_LANES];
	struct clk_bulk_data *clks;	/* MHDMIRX_NUM_CLKS entries */
	u32 frl_clk_freq_khz;
	u32 vid_clk_freq_khz;
	u32 intr_pending[MHDMIRX_BLK_COUNT];
	u8 *edid_user;			/* edid_blocks_max blocks */
	u32 edid_user_blocks;
	u32 edid_blocks_max;
	u16 edid_ram_size;
	u8 input_ppc;
	u8 max_bpc;
	u8 max_frl_rate;
	u8 stream_valid;
	/*
	 * Guards mbus_fmt, dv_timings and stream_valid between the interrupt
	 * thread, which publishes or clears them, and the sub-device calls
	 * that copy them out.
	 */
	struct mutex stream_lock;
	int irq;			/* the core's line, for remove */
};

static inline u32 mhdmirx_read(struct mhdmirx_state *s, u32 off)
{
	return readl((u8 __iomem *)s->regs + off);
}

static inline void mhdmirx_write(struct mhdmirx_state *s, u32 off, u32 val)
{
	writel(val, (u8 __iomem *)s->regs + off);
}

/* Rate of "s_axi_cpu_aclk", the clock of every timer count and timebase. */
static inline unsigned long mhdmirx_axi_rate(struct mhdmirx_state *s)
{
	return clk_get_rate(s->clks[0].clk);
}

/*
 * Steps that only their own file calls are static in the module. The test
 * build (MHDMIRX_TEST defined) makes them visible, so that its tests can
 * run them one by one, as KUnit's VISIBLE_IF_KUNIT does; their
 * declarations are at the end of this file.
 */
#ifdef MHDMIRX_TEST
#define MHDMIRX_VISIBLE
#else
#define MHDMIRX_VISIBLE static
#endif

/* SCDC fields through the FRL block's access port (mhdmirx_scdc.c). */
u32 mhdmi_frlddcreadfield(struct mhdmirx_state *s, u32 field);
int mhdmi_frlddcwritefield(struct mhdmirx_state *s, u32 field, u32 value);

/* Core registers, stream data, EDID RAM and PHY (mhdmirx_core.c). */
extern const u8 morlek_frl_edid[256];
void mhdmirx_disable_allintr(struct mhdmirx_state *s);
void mhdmirx_enable_allintr(struct mhdmirx_state *s);
void mhdmirx1_clear(struct mhdmirx_state *s);
void mhdmirx_stream_invalidate(struct mhdmirx_state *s);
int mhdmirx_load_edid(struct mhdmirx_state *s, const u8 *edid, u32 length);
int mhdmirx_phy_configure(struct mhdmirx_state *s, struct hdmiphy_opts *opts);
void phy_rxinit_cb(void *ctx);
void phy_rxready_cb(void *ctx);
void mhdmirx_phy_cb_init(struct mhdmirx_state *s);
void mhdmirx_phy_cb_stop(struct mhdmirx_state *s);
void phyresetcb(struct mhdmirx_state *s);
void tmdsconfig(struct mhdmirx_state *s);
void frlconfig(struct mhdmirx_state *s);
void rxstreaminit(struct mhdmirx_state *s);
void rxconnect(struct mhdmirx_state *s);

/* FRL link training (mhdmirx_frl.c). */
struct mhdmi_frlrate {
	u8 line_rate;	/* Gbit/s per lane, 0: not supported */
	u8 lanes;
};

void mhdmi_frlreset(struct mhdmirx_state *s);
void mhdmi_execfrlstate(struct mhdmirx_state *s);
bool mhdmi_frl_all_locked(struct mhdmirx_state *s, u32 lock);
void mhdmirx_frlint_handler(struct mhdmirx_state *s);
void mhdmi_frl_link_ready(struct mhdmirx_state *s);
void mhdmi_frl_vid_ready(struct mhdmirx_state *s);
void mhdmi_frl_timer1_expired(struct mhdmirx_state *s);

/* Video properties, clocks and timing (mhdmirx_video.c). */
u32 mhdmirx1_getgcp_colordepth(struct mhdmirx_state *s);
int mhdmirx1_get_video_properties(struct mhdmirx_state *s);
void mhdmirx1_setpixelclk(struct mhdmirx_state *s);
int mhdmirx1_get_vid_timing(struct mhdmirx_state *s);
void mhdmirx1_stream_up(struct mhdmirx_state *s);

/* Interrupt handling and stream states (mhdmirx_irq.c). */
irqreturn_t mhdmirx_irq_handler(int irq, void *dev_id);
irqreturn_t mhdmirx_irq_thread(int irq, void *dev_id);
void mhdmirx_delayed_work_enable_hotplug(struct work_struct *work);

/* Sub-device operations (mhdmirx_ops.c). */
extern const struct v4l2_subdev_ops mhdmirx_ops;
extern const struct media_entity_operations mmedia_ops;

#ifdef MHDMIRX_TEST
/* The steps that are static in the module (MHDMIRX_VISIBLE). */
extern const u8 frlscdcfield[MHDMIRX_SCDC_FIELDS][3];
extern const u16 frltimeoutlts3[4];
struct mhdmi_frlrate mhdmi_frl_rate_lookup(u32 frl_rate);
u32 mhdmi_frl_lts3_count(struct mhdmirx_state *s);
u32 mhdmirx1_mbus_code(u32 color_space, u8 max_bpc);
#endif

#endif
