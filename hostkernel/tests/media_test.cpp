// The layer's media graph and sub-device call wrappers, driven directly:
// pipelines, link setup, the entity-type warning, the wrappers' checks.
#include <gtest/gtest-spi.h>
#include <hk/hk.h>
#include <hk/v4l2.h>

#include <string>
#include <vector>

extern "C" {
#include <linux/device.h>
#include <linux/err.h>
#include <linux/of.h>
#include <linux/property.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <media/media-entity.h>
#include <media/v4l2-async.h>
#include <media/v4l2-subdev.h>
}

namespace {

// What the blocks' entity operations saw.
struct Seen {
  std::vector<std::string> validated;  // "source:pad>sink:pad"
  std::vector<std::string> setups;     // "entity:pad flags"
  // Returned by record_validate for each link until a test changes it. The fixture resets it, so a
  // test starts with validation passing.
  int validate_result = 0;
  // Name of the entity whose record_setup call returns -EIO. The call is recorded first, so a
  // refused setup still shows in `setups`.
  std::string fail_setup_of;
  // `intervals` counts gets and sets together, because both frame interval slots point to
  // interval().
  int mbus_gets = 0, mbus_sets = 0, intervals = 0;
} seen;

// Reads entity and index, which media_entity_pads_init() fills in, so it works only on pads of a
// constructed Block.
std::string pad_name(const media_pad* p) {
  return std::string(p->entity->name) + ":" + std::to_string(p->index);
}

int record_validate(struct media_link* link) {
  seen.validated.push_back(pad_name(link->source) + ">" + pad_name(link->sink));
  return seen.validate_result;
}

// Logs the local pad, not the remote one: enabling a:0>b:0 gives "a:0 1" from the source's call
// and "b:0 1" from the sink's.
int record_setup(struct media_entity* entity, const struct media_pad* local,
                 const struct media_pad*, u32 flags) {
  seen.setups.push_back(pad_name(local) + " " + std::to_string(flags));
  return seen.fail_setup_of == entity->name ? -EIO : 0;
}

// Routes: only pad 0 and pad 2 connect inside (the routing extension).
bool route_0_2(struct media_entity*, unsigned int a, unsigned int b) {
  return (a == 0 && b == 2) || (a == 2 && b == 0);
}

int get_mbus(struct v4l2_subdev*, unsigned int, struct v4l2_mbus_config*) {
  seen.mbus_gets++;
  return 0;
}
int set_mbus(struct v4l2_subdev*, unsigned int, struct v4l2_mbus_config*) {
  seen.mbus_sets++;
  return 0;
}
int interval(struct v4l2_subdev*, struct v4l2_subdev_frame_interval*) {
  seen.intervals++;
  return 0;
}

// Initialised by position: the slots after the first null are link_setup, link_validate and
// has_route, so the order must match the struct.
const struct media_entity_operations validating_ops = {nullptr, record_setup, record_validate,
                                                       nullptr};
const struct media_entity_operations routed_ops = {nullptr, record_setup, record_validate,
                                                   route_0_2};

// A sub-device with its pads and operation tables in one object. `sd` points to `ops`, `ops` to
// the two tables and the entity to `pads`, so a Block must stay where it was built. The tests
// declare blocks before the hk::Media they bind to, so the graph is destroyed first.
struct Block {
  struct v4l2_subdev sd{};
  struct media_pad pads[3]{};
  struct v4l2_subdev_pad_ops pad_ops;
  struct v4l2_subdev_video_ops video_ops;
  struct v4l2_subdev_ops ops;

  // `dirs`: one letter per pad, 'k' sink, 's' source, 'K' a sink that
  // must connect.
  Block(const char* name, const char* dirs, const struct media_entity_operations* eops,
        u32 function = MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER) {
    // The tables have no default initialiser; zeroing them leaves each operation not set below
    // null, thus not implemented.
    pad_ops = {};
    video_ops = {};
    pad_ops.get_mbus_config = get_mbus;
    pad_ops.set_mbus_config = set_mbus;
    video_ops.g_frame_interval = interval;
    video_ops.s_frame_interval = interval;
    ops = {};
    ops.pad = &pad_ops;
    ops.video = &video_ops;
    v4l2_subdev_init(&sd, &ops);
    // Name, entity operations and function are set after v4l2_subdev_init(), which resets the name
    // and gives the entity its defaults. The entity's name points at sd.name, so pad_name sees
    // this text.
    strscpy(sd.name, name, sizeof(sd.name));
    sd.entity.ops = eops;
    // Zero leaves the function that v4l2_subdev_init() chose.
    if (function) sd.entity.function = function;
    u16 n = 0;
    // "ks" makes pads[0] a sink and pads[1] a source, with n ending at 2. `dirs` may hold at most
    // three letters, the size of `pads`.
    for (const char* d = dirs; *d; d++, n++)
      pads[n].flags = *d == 's' ? MEDIA_PAD_FL_SOURCE
                    : *d == 'K' ? MEDIA_PAD_FL_SINK | MEDIA_PAD_FL_MUST_CONNECT
                                : MEDIA_PAD_FL_SINK;
    EXPECT_EQ(media_entity_pads_init(&sd.entity, n, pads), 0);
  }
  media_entity* e() { return &sd.entity; }
};

class Media : public hk::KernelTest {
 protected:
  // `seen` is shared by the whole file, so it is cleared here to keep one test's records out of
  // the next.
  void SetUp() override {
    hk::KernelTest::SetUp();
    seen = {};
  }
};

// As 5.10's mc-entity.c __media_pipeline_start()/__media_pipeline_stop():
// stream counts, validation on the first start only, one pipeline per
// entity, MUST_CONNECT pads, and the undo on a failure.
TEST_F(Media, PipelinesFollowTheKernel) {
  // The graph is a:0>b:0, b:1>c:0 and d:0>c:0. A link is validated through its sink's operations,
  // so null operations on the sources a and d lose no record.
  Block a("a", "s", nullptr), b("b", "ks", &validating_ops), c("c", "K", &validating_ops),
      d("d", "s", nullptr);
  hk::Media m;
  for (Block* blk : {&a, &b, &c, &d}) ASSERT_EQ(m.bind(&blk->sd), 0);
  ASSERT_NE(m.link(&a.sd, 0, &b.sd, 0), nullptr);
  // Without a fifth argument the link starts enabled; the 0 given for d's link makes it start
  // disabled.
  media_link* bc = m.link(&b.sd, 1, &c.sd, 0);
  media_link* dc = m.link(&d.sd, 0, &c.sd, 0, 0);
  ASSERT_NE(bc, nullptr);
  ASSERT_NE(dc, nullptr);

  struct media_pipeline pipe = {}, other = {};
  ASSERT_EQ(media_pipeline_start(a.e(), &pipe), 0);
  EXPECT_EQ(seen.validated, (std::vector<std::string>{"a:0>b:0", "b:1>c:0"}));
  // A second start counts again but validates nothing.
  seen.validated.clear();
  // Started from the other end, the walk reaches the same three entities, since links are followed
  // in both directions.
  ASSERT_EQ(media_pipeline_start(c.e(), &pipe), 0);
  EXPECT_TRUE(seen.validated.empty());
  for (Block* blk : {&a, &b, &c}) EXPECT_EQ(blk->e()->stream_count, 2) << blk->sd.name;
  EXPECT_EQ(d.e()->stream_count, 0) << "behind a disabled link";
  // Counts starts, not entities: two starts over three entities give 2.
  EXPECT_EQ(pipe.streaming_count, 2);

  // Another pipeline may not take an entity of this one; nothing changes.
  EXPECT_EQ(media_pipeline_start(b.e(), &other), -EBUSY);
  for (Block* blk : {&a, &b, &c}) {
    EXPECT_EQ(blk->e()->stream_count, 2) << blk->sd.name;
    EXPECT_EQ(blk->e()->pipe, &pipe) << blk->sd.name;
  }
  EXPECT_EQ(other.streaming_count, 0);

  // Links do not change while either end streams (not DYNAMIC).
  EXPECT_EQ(media_entity_setup_link(dc, MEDIA_LNK_FL_ENABLED), -EBUSY);
  // The refusal comes before either end's link_setup is called.
  EXPECT_TRUE(seen.setups.empty());
  // Two starts need two stops. Both may name a, although the second start named c, because either
  // walk covers the same entities.
  media_pipeline_stop(a.e());
  media_pipeline_stop(a.e());
  for (Block* blk : {&a, &b, &c}) {
    EXPECT_EQ(blk->e()->stream_count, 0) << blk->sd.name;
    EXPECT_EQ(blk->e()->pipe, nullptr) << blk->sd.name;
  }
  EXPECT_EQ(pipe.streaming_count, 0);

  // A pad that must connect, whose links are all disabled: -ENOLINK.
  ASSERT_EQ(media_entity_setup_link(bc, 0), 0);
  // The source is told before the sink, with the new flags.
  EXPECT_EQ(seen.setups, (std::vector<std::string>{"b:1 0", "c:0 0"}));
  // Both links into c:0 are now disabled, so the walk finds c alone and its 'K' pad has no active
  // link.
  EXPECT_EQ(media_pipeline_start(c.e(), &pipe), -ENOLINK);
  EXPECT_EQ(c.e()->stream_count, 0);
  EXPECT_EQ(pipe.streaming_count, 0);
  // A failed validation undoes every count.
  ASSERT_EQ(media_entity_setup_link(bc, MEDIA_LNK_FL_ENABLED), 0);
  seen.validate_result = -EPIPE;
  EXPECT_EQ(media_pipeline_start(a.e(), &pipe), -EPIPE);
  for (Block* blk : {&a, &b, &c}) {
    EXPECT_EQ(blk->e()->stream_count, 0) << blk->sd.name;
    EXPECT_EQ(blk->e()->pipe, nullptr) << blk->sd.name;
  }
  EXPECT_EQ(pipe.streaming_count, 0);
}

// As 5.10's __media_entity_setup_link() and
// __media_entity_setup_link_notify().
TEST_F(Media, LinkSetupFollowsTheKernel) {
  Block a("a", "s", &validating_ops), b("b", "ks", &validating_ops);
  hk::Media m;
  ASSERT_EQ(m.bind(&a.sd), 0);
  ASSERT_EQ(m.bind(&b.sd), 0);
  media_link* ab = m.link(&a.sd, 0, &b.sd, 0, 0);
  ASSERT_NE(ab, nullptr);
  // `flags_before` is written straight into the link and `flags` is what the call asks for.
  // `setups` lists the expected link_setup calls in order; a refused change must leave
  // `flags_after` equal to `flags_before`.
  struct Case {
    const char* what;
    unsigned long flags_before;
    u32 flags;
    const char* fail_setup_of;
    int result;
    std::vector<std::string> setups;
    unsigned long flags_after;
  } cases[] = {
      {"enable", 0, MEDIA_LNK_FL_ENABLED, "", 0, {"a:0 1", "b:0 1"}, MEDIA_LNK_FL_ENABLED},
      {"no change", MEDIA_LNK_FL_ENABLED, MEDIA_LNK_FL_ENABLED, "", 0, {}, MEDIA_LNK_FL_ENABLED},
      {"another flag", 0, MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_DYNAMIC, "", -EINVAL, {}, 0},
      {"immutable", MEDIA_LNK_FL_IMMUTABLE | MEDIA_LNK_FL_ENABLED, MEDIA_LNK_FL_IMMUTABLE, "",
       -EINVAL, {}, MEDIA_LNK_FL_IMMUTABLE | MEDIA_LNK_FL_ENABLED},
      {"the sink refuses: the source is told back", 0, MEDIA_LNK_FL_ENABLED, "b", -EIO,
       {"a:0 1", "b:0 1", "a:0 0"}, 0},
      {"the source refuses", 0, MEDIA_LNK_FL_ENABLED, "a", -EIO, {"a:0 1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen.setups.clear();
    seen.fail_setup_of = c.fail_setup_of;
    // Set directly, past the checks under test, so no case depends on the one before.
    ab->flags = c.flags_before;
    EXPECT_EQ(media_entity_setup_link(ab, c.flags), c.result);
    EXPECT_EQ(seen.setups, c.setups);
    EXPECT_EQ(ab->flags, c.flags_after);
  }
  // A dynamic link may change while streaming, another one may not.
  seen.fail_setup_of = "";
  // Set by hand to make the source look streaming without starting a pipeline, and put back by
  // hand below.
  a.e()->stream_count = 1;
  ab->flags = MEDIA_LNK_FL_DYNAMIC;
  // DYNAMIC is passed again because only ENABLED may differ from the link's current flags.
  EXPECT_EQ(media_entity_setup_link(ab, MEDIA_LNK_FL_DYNAMIC | MEDIA_LNK_FL_ENABLED), 0);
  ab->flags = 0;
  EXPECT_EQ(media_entity_setup_link(ab, MEDIA_LNK_FL_ENABLED), -EBUSY);
  a.e()->stream_count = 0;
}

// The walk follows enabled links; inside an entity it follows the routes
// that has_route tells (the routing extension), else every pad.
TEST_F(Media, TheWalkFollowsRoutesOnlyWhereAnEntityHasThem) {
  struct Case {
    const struct media_entity_operations* mid_ops;
    bool other_input_reached;
  } cases[] = {{&validating_ops, true}, {&routed_ops, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mid_ops == &routed_ops ? "routed" : "links only");
    // From `out` the walk enters mid at pad 2. With routes, 2 to 0 connects and 2 to 1 does not,
    // so in1 stays at 0; without has_route both inputs are reached.
    Block in0("in0", "s", nullptr), in1("in1", "s", nullptr), mid("mid", "kks", c.mid_ops),
        out("out", "k", nullptr);
    hk::Media m;
    for (Block* blk : {&in0, &in1, &mid, &out}) ASSERT_EQ(m.bind(&blk->sd), 0);
    ASSERT_NE(m.link(&in0.sd, 0, &mid.sd, 0), nullptr);
    ASSERT_NE(m.link(&in1.sd, 0, &mid.sd, 1), nullptr);
    ASSERT_NE(m.link(&mid.sd, 2, &out.sd, 0), nullptr);
    struct media_pipeline pipe = {};
    ASSERT_EQ(media_pipeline_start(out.e(), &pipe), 0);
    EXPECT_EQ(in0.e()->stream_count, 1);
    EXPECT_EQ(in1.e()->stream_count, c.other_input_reached ? 1 : 0);
    media_pipeline_stop(out.e());
  }
}

// As 5.10's mc-device.c media_device_register_entity().
TEST_F(Media, AnEntityWithoutAFunctionIsRegisteredWithAWarning) {
  struct Case {
    u32 function;
    bool warned;
  } cases[] = {{0, true},
               {MEDIA_ENT_F_UNKNOWN, true},
               {MEDIA_ENT_F_V4L2_SUBDEV_UNKNOWN, true},
               {MEDIA_ENT_F_CAM_SENSOR, false},
               {MEDIA_ENT_F_VID_MUX, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    Block blk("blk", "ks", nullptr, c.function);
    // MEDIA_ENT_F_UNKNOWN is 0, which the constructor takes as "keep the default", so it has to be
    // stored afterwards.
    if (c.function == MEDIA_ENT_F_UNKNOWN) blk.sd.entity.function = MEDIA_ENT_F_UNKNOWN;
    // Otherwise a warning from an earlier row would satisfy the search, as every row uses the name
    // blk.
    hk::log().clear();
    hk::Media m;
    ASSERT_EQ(m.bind(&blk.sd), 0);
    EXPECT_EQ(hk::log().contains(LOGLEVEL_WARNING,
                                 "Entity type for entity blk was not initialized!\n"),
              c.warned);
  }
}

// As 5.10's v4l2-subdev.c call_get_mbus_config(), call_set_mbus_config()
// (which calls the driver's get_mbus_config) and check_frame_interval().
TEST_F(Media, WrappersCheckThePadOfEveryPadNumberedCall) {
  Block blk("blk", "ks", nullptr);
  struct v4l2_mbus_config* cfg = nullptr;  // the stand-in operations ignore it
  // With two pads, 0 and 1 are valid and 2 is the first index out of range. A valid pad gives two
  // gets, one through each mbus wrapper, and two intervals, from g_ and s_; a bad pad must not
  // reach the operations.
  struct Case {
    unsigned int pad;
    int result;
    int gets, intervals;
  } cases[] = {{0, 0, 2, 2}, {1, 0, 2, 2}, {2, -EINVAL, 0, 0}, {99, -EINVAL, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pad);
    seen = {};
    // The bare `pad` is a macro argument naming the operations group; the pad number is c.pad.
    EXPECT_EQ(v4l2_subdev_call(&blk.sd, pad, get_mbus_config, c.pad, cfg), c.result);
    EXPECT_EQ(v4l2_subdev_call(&blk.sd, pad, set_mbus_config, c.pad, cfg), c.result);
    struct v4l2_subdev_frame_interval fi = {};
    fi.pad = c.pad;
    EXPECT_EQ(v4l2_subdev_call(&blk.sd, video, g_frame_interval, &fi), c.result);
    EXPECT_EQ(v4l2_subdev_call(&blk.sd, video, s_frame_interval, &fi), c.result);
    EXPECT_EQ(seen.mbus_gets, c.gets);
    EXPECT_EQ(seen.mbus_sets, 0) << "5.10's set wrapper calls get_mbus_config";
    EXPECT_EQ(seen.intervals, c.intervals);
  }
  // A null interval is refused before its pad would be read.
  EXPECT_EQ(v4l2_subdev_call(&blk.sd, video, g_frame_interval, nullptr), -EINVAL);
}

// As 5.10's v4l2-async.c v4l2_async_register_subdev().
TEST_F(Media, AsyncRegistrationGivesTheSubdeviceItsDevicesFwnode) {
  auto tree = hk::DeviceTree::from_source("/dts-v1/;\n/ { blk { }; };\n");
  ASSERT_TRUE(tree) << hk::last_dtc_error();
  struct device dev = {};
  device_initialize(&dev);
  // The device lives on the stack, so its release has nothing to free, but the driver core expects
  // one to exist when the last reference goes.
  dev.release = [](struct device*) {};
  dev_set_name(&dev, "blk");
  dev.of_node = tree->find("/blk");
  Block blk("blk", "ks", nullptr);
  blk.sd.dev = &dev;
  // The fault hits one registration; the next call succeeds.
  hk::faults().fail("async_register");
  EXPECT_EQ(v4l2_async_register_subdev(&blk.sd), -EIO);
  EXPECT_EQ(blk.sd.fwnode, dev_fwnode(&dev)) << "set before anything can fail";
  // Cleared so that the successful call has to fill it in again.
  blk.sd.fwnode = nullptr;
  ASSERT_EQ(v4l2_async_register_subdev(&blk.sd), 0);
  EXPECT_EQ(blk.sd.fwnode, of_fwnode_handle(tree->find("/blk")));
  v4l2_async_unregister_subdev(&blk.sd);
  // It takes the async list mutex: a sleeping call.
  DEFINE_SPINLOCK(lock);
  // Kept outside the checked statement because the call may report the bad context and still
  // register; the sub-device is then unregistered before blk goes away.
  int rc = 0;
  EXPECT_NONFATAL_FAILURE(
      {
        spin_lock(&lock);
        rc = v4l2_async_register_subdev(&blk.sd);
        spin_unlock(&lock);
      },
      "invalid context: v4l2_async_register_subdev under spin lock");
  if (!rc) v4l2_async_unregister_subdev(&blk.sd);
  // Drops the reference from device_initialize(), after the last use of blk.sd.dev.
  put_device(&dev);
}

}  // namespace
