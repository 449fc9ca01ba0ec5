// The video switch: probe, formats, routing, the route query and the
// register words at stream start. Built twice: with the routing extension
// (MORLEK_SUBDEV_ROUTING, as the board kernel) and without it (as the
// Debian 5.10 headers), where the routing stays the probe's default.
#include <hk/hk.h>

#include <string>

extern "C" {
#include <linux/err.h>
#include <linux/platform_device.h>
#include <media/v4l2-subdev.h>

#include "morlek-video.h"
}

#include "blocktest/block_test.h"

namespace {

#ifndef SWITCH_MODULE
#define SWITCH_MODULE "morlek_switch"
#endif

// One suite name per build, so that both register with CTest.
#ifdef MORLEK_SUBDEV_ROUTING
#define SWITCH Switch
#else
#define SWITCH SwitchWithoutRouting
#endif

constexpr uint64_t kBase = 0xa0000000;
constexpr uint32_t kTry = V4L2_SUBDEV_FORMAT_TRY;
constexpr uint32_t kActive = V4L2_SUBDEV_FORMAT_ACTIVE;

std::string switch_dts(const std::string& props, const std::string& second = "") {
  return "/dts-v1/;\n/ {\n#address-cells = <1>;\n#size-cells = <1>;\n"
         "switch@a0000000 {\ncompatible = \"mrlk,v-switch-1.0\";\n"
         "reg = <0xa0000000 0x10000>;\n" +
         props + "\n};\n" + second + "};\n";
}

std::string ports(int inputs, int outputs) {
  return "#mrlk,inputs = <" + std::to_string(inputs) + ">;\n#mrlk,outputs = <" +
         std::to_string(outputs) + ">;";
}

class SWITCH : public hk::KernelTest {
 protected:
  void SetUp() override {
    hk::KernelTest::SetUp();
    hk::mmio().model(kBase).poke(0x10, 0x01020000);
    video = std::make_unique<hk::Module>("morlek_video");
    sw = std::make_unique<hk::Module>(SWITCH_MODULE);
    ASSERT_EQ(sw->status(), 0);
  }
  void TearDown() override {
    media.reset();
    dt.reset();
    sw.reset();
    video.reset();
    hk::KernelTest::TearDown();
  }

  // Probes a switch described by `dts`; nullptr when the probe failed.
  v4l2_subdev* probe(const std::string& dts) {
    dt = hk::DeviceTree::from_source(dts);
    if (!dt)
      return nullptr;
    dt->populate();
    platform_device* p = hk::find_platform_device("a0000000.switch");
    return p ? hk::async_subdev(&p->dev) : nullptr;
  }

  // Probes an inputs x outputs switch and binds it into a media device
  // (the routing operations run under its graph mutex).
  v4l2_subdev* probe(int inputs, int outputs) {
    v4l2_subdev* sd = probe(switch_dts(ports(inputs, outputs)));
    if (sd) {
      media = std::make_unique<hk::Media>();
      EXPECT_EQ(media->bind(sd), 0);
    }
    return sd;
  }

#ifdef MORLEK_SUBDEV_ROUTING
  int set_routing(v4l2_subdev* sd, std::vector<v4l2_subdev_route> routes) {
    v4l2_subdev_routing r{static_cast<u32>(routes.size()), routes.data()};
    return v4l2_subdev_call(sd, pad, set_routing, &r);
  }

  std::vector<v4l2_subdev_route> get_routing(v4l2_subdev* sd, u32 room, u32* count = nullptr) {
    std::vector<v4l2_subdev_route> routes(room, v4l2_subdev_route{0xdead, 0xdead});
    v4l2_subdev_routing r{room, routes.data()};
    EXPECT_EQ(v4l2_subdev_call(sd, pad, get_routing, &r), 0);
    if (count)
      *count = r.num_routes;
    return routes;
  }
#endif

  // (offset, value) of the writes of one stream start.
  std::vector<std::pair<uint64_t, uint64_t>> start(v4l2_subdev* sd) {
    hk::mmio().clear_trace();
    EXPECT_EQ(v4l2_subdev_call(sd, video, s_stream, 1), 0);
    return hk::mmio().writes(kBase);
  }

  // Two 2x2 switches bound into one media graph, a at 0xa0000000 and b at
  // 0xa0010000, not yet linked; both null when either did not bind.
  std::pair<v4l2_subdev*, v4l2_subdev*> two_switches() {
    std::string second =
        "switch@a0010000 {\ncompatible = \"mrlk,v-switch-1.0\";\nreg = <0xa0010000 0x10000>;\n" +
        ports(2, 2) + "\n};\n";
    dt = hk::DeviceTree::from_source(switch_dts(ports(2, 2), second));
    dt->populate();
    v4l2_subdev* a = hk::async_subdev(&hk::find_platform_device("a0000000.switch")->dev);
    v4l2_subdev* b = hk::async_subdev(&hk::find_platform_device("a0010000.switch")->dev);
    if (!a || !b) return {nullptr, nullptr};
    media = std::make_unique<hk::Media>();
    EXPECT_EQ(media->bind_all(), 0);
    return {a, b};
  }

  std::unique_ptr<hk::Module> video, sw;
  std::unique_ptr<hk::DeviceTree> dt;
  std::unique_ptr<hk::Media> media;
};

TEST_F(SWITCH, ProbesTheExample) {
  dt = hk::DeviceTree::load(hk::dtb("example.dtb"));
  ASSERT_NE(dt, nullptr);
  dt->populate();
  platform_device* p = hk::find_platform_device("a0000000.switch");
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(hk::bound(&p->dev)) << hk::log().dump();
  v4l2_subdev* sd = hk::async_subdev(&p->dev);
  ASSERT_NE(sd, nullptr);

  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "device found, version 1.020\n", "a0000000.switch"))
      << hk::log().dump();
  EXPECT_STREQ(sd->name, "a0000000.switch");
  EXPECT_EQ(sd->dev, &p->dev);
  // Binding does not warn of an unset entity type (5.10's
  // media_device_register_entity()).
  EXPECT_EQ(sd->entity.function, MEDIA_ENT_F_VID_MUX);
  {
    hk::log().clear();
    hk::Media m;
    ASSERT_EQ(m.bind(sd), 0);
    EXPECT_EQ(hk::log().count("Entity type for entity a0000000.switch was not initialized!\n"), 0u);
  }
  EXPECT_TRUE(sd->flags & V4L2_SUBDEV_FL_HAS_DEVNODE);
  EXPECT_EQ(sd->entity.ops->link_validate, v4l2_subdev_link_validate);
  EXPECT_EQ(platform_get_drvdata(p), v4l2_get_subdevdata(sd));
  EXPECT_EQ(static_cast<void*>(sd), platform_get_drvdata(p)) << "sub-device first in the record";
  ASSERT_EQ(sd->entity.num_pads, 8);
  for (int i = 0; i < 8; i++)
    EXPECT_EQ(sd->entity.pads[i].flags, i < 4 ? MEDIA_PAD_FL_SINK : MEDIA_PAD_FL_SOURCE) << i;
  // Only the version is read at probe; the block is not written.
  EXPECT_TRUE(hk::mmio().writes(kBase).empty());

  // Every output shows its input's initial format.
  for (unsigned pad = 0; pad < 8; pad++) {
    v4l2_mbus_framefmt f;
    ASSERT_EQ(hk::get_fmt(sd, pad, kActive, &f), 0);
    EXPECT_EQ(f.width, 1920u);
    EXPECT_EQ(f.height, 1080u);
    EXPECT_EQ(f.code, 0u);
    EXPECT_EQ(f.field, static_cast<u32>(V4L2_FIELD_NONE));
    EXPECT_EQ(f.colorspace, static_cast<u32>(V4L2_COLORSPACE_SRGB));
  }

  // Remove unregisters and unmaps without touching the block.
  hk::mmio().clear_trace();
  dt->depopulate();
  EXPECT_TRUE(hk::async_subdevs().empty());
  EXPECT_FALSE(hk::mmio().is_mapped(kBase));
  EXPECT_TRUE(hk::mmio().trace(kBase).empty());
}

TEST_F(SWITCH, RefusesBadTrees) {
  struct Case {
    const char* what;
    std::string props;
    int error;
    const char* message;
  } cases[] = {
      {"no inputs", "#mrlk,outputs = <2>;", -EINVAL, "missing or invalid #mrlk,inputs property\n"},
      {"no outputs", "#mrlk,inputs = <2>;", -EINVAL, "missing or invalid #mrlk,outputs property\n"},
      {"short inputs", "#mrlk,inputs = /bits/ 8 <2>; #mrlk,outputs = <2>;", -EOVERFLOW,
       "missing or invalid #mrlk,inputs property\n"},
      {"empty outputs", "#mrlk,inputs = <2>; #mrlk,outputs;", -EOVERFLOW,
       "missing or invalid #mrlk,outputs property\n"},
      {"nine inputs", ports(9, 2), -EINVAL, "#mrlk,inputs is 9, at most 8 are supported\n"},
      {"nine outputs", ports(2, 9), -EINVAL, "#mrlk,outputs is 9, at most 8 are supported\n"},
      {"huge inputs", "#mrlk,inputs = <0xffffffff>; #mrlk,outputs = <2>;", -EINVAL,
       "#mrlk,inputs is 4294967295, at most 8 are supported\n"},
  };
  hk::Live before = hk::live();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    hk::log().clear();
    EXPECT_EQ(probe(switch_dts(c.props)), nullptr);
    platform_device* p = hk::find_platform_device("a0000000.switch");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(hk::probe_result(&p->dev), c.error);
    EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, c.message, "a0000000.switch")) << hk::log().dump();
    EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 1u) << hk::log().dump();
    dt.reset();
    EXPECT_EQ(hk::live(), before);
  }
  // Eight of each is the most there is room for.
  EXPECT_NE(probe(switch_dts(ports(8, 8))), nullptr);
}

TEST_F(SWITCH, EveryProbeFailureReleasesEverything) {
  v4l2_subdev* sd = nullptr;
  hk::ProbeFaults p;
  p.probe = [&] {
    sd = probe(switch_dts(ports(4, 4)));
    return hk::probe_result(&hk::find_platform_device("a0000000.switch")->dev);
  };
  p.dev = [] { return &hk::find_platform_device("a0000000.switch")->dev; };
  p.undo = [&] { dt.reset(); };
  p.result = [](const hk::InjectedFault& f) { return f.kind == "region" ? -EBUSY : f.error; };
  p.messages = {{"async_register", "failed to register subdev\n"}};
  p.check = [&](const hk::InjectedFault* f, int) { EXPECT_EQ(sd == nullptr, f != nullptr); };
  auto runs = hk::check_probe_faults(p);
  EXPECT_EQ(hk::fault_kinds(runs), (std::vector<std::string>{"alloc", "region", "ioremap", "alloc",
                                                             "alloc", "pad_init", "async_register"}));
}

// Inputs offer the range their set-format keeps, outputs their input's size.
TEST_F(SWITCH, EnumerationIsWhatSetFormatKeeps) {
  v4l2_subdev* sd = probe(3, 4);  // output 3 carries nothing
  ASSERT_NE(sd, nullptr);
  vbtest::ExpectEnumerationIsWhatSetFormatKeeps(sd);
}

TEST_F(SWITCH, SetFormatClampsAndForcesFieldAndColorspace) {
  v4l2_subdev* sd = probe(4, 4);
  ASSERT_NE(sd, nullptr);
  struct Case {
    u32 width, height, code;
    u32 want_width, want_height;
  } cases[] = {
      {20, 1080, 1234, 32, 1080},   {8000, 7681, 0x100e, 7680, 7680}, {32, 32, 0, 32, 32},
      {7680, 4320, 7, 7680, 4320},  {0xffffffff, 0, 1, 7680, 32},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.width);
    v4l2_mbus_framefmt f{};
    f.width = c.width;
    f.height = c.height;
    f.code = c.code;
    f.field = V4L2_FIELD_INTERLACED;
    f.colorspace = V4L2_COLORSPACE_REC709;
    f.quantization = 2;
    ASSERT_EQ(hk::set_fmt(sd, 2, kActive, &f), 0);
    EXPECT_EQ(f.width, c.want_width);
    EXPECT_EQ(f.height, c.want_height);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.field, static_cast<u32>(V4L2_FIELD_NONE));
    EXPECT_EQ(f.colorspace, static_cast<u32>(V4L2_COLORSPACE_SRGB));
    EXPECT_EQ(f.quantization, 0u) << "other members stay as they were";
    // Output 2 carries input 2 and shows the same.
    v4l2_mbus_framefmt out;
    ASSERT_EQ(hk::get_fmt(sd, 6, kActive, &out), 0);
    EXPECT_EQ(memcmp(&out, &f, sizeof(f)), 0);
  }
}

TEST_F(SWITCH, OutputsShowTheirInputAndCannotBeSet) {
  v4l2_subdev* sd = probe(2, 4);  // outputs 2 and 3 carry nothing
  ASSERT_NE(sd, nullptr);
  v4l2_mbus_framefmt f{};
  f.width = 640;
  f.height = 480;
  f.code = MEDIA_BUS_FMT_RBG888_1X24;
  ASSERT_EQ(hk::set_fmt(sd, 1, kActive, &f), 0);

  // A set on an output answers with the routed input and changes nothing.
  v4l2_mbus_framefmt req{};
  req.width = 100;
  req.height = 100;
  req.code = 5;
  ASSERT_EQ(hk::set_fmt(sd, 3, kActive, &req), 0);
  EXPECT_EQ(memcmp(&req, &f, sizeof(f)), 0);

  v4l2_mbus_framefmt zero{}, got;
  for (unsigned pad : {4u, 5u}) {
    memset(&got, 0x5a, sizeof(got));
    ASSERT_EQ(hk::get_fmt(sd, pad, kActive, &got), 0) << pad;
    EXPECT_EQ(memcmp(&got, &zero, sizeof(got)), 0) << "unrouted output " << pad;
    req.width = 100;
    ASSERT_EQ(hk::set_fmt(sd, pad, kActive, &req), 0);
    EXPECT_EQ(memcmp(&req, &zero, sizeof(req)), 0);
  }
  ASSERT_EQ(hk::get_fmt(sd, 1, kActive, &got), 0);
  EXPECT_EQ(got.width, 640u);

  // A which that is neither TRY nor ACTIVE, straight to the operation.
  v4l2_subdev_format bad{};
  bad.which = 2;
  bad.pad = 0;
  EXPECT_EQ(sd->ops->pad->get_fmt(sd, nullptr, &bad), -EINVAL);
  EXPECT_EQ(sd->ops->pad->set_fmt(sd, nullptr, &bad), -EINVAL);
  // An unrouted output answers zeros before looking at which.
  bad.pad = 4;
  EXPECT_EQ(sd->ops->pad->get_fmt(sd, nullptr, &bad), 0);
  // Through v4l2_subdev_call the kernel's checks come first.
  EXPECT_EQ(v4l2_subdev_call(sd, pad, get_fmt, nullptr, &bad), -EINVAL);
  EXPECT_EQ(hk::get_fmt(sd, 6, kActive, &got), -EINVAL) << "no pad 6";
  EXPECT_EQ(hk::get_fmt(sd, 0, kTry, &got), -EINVAL) << "TRY needs a file handle";
}

TEST_F(SWITCH, TryFormatsBelongToTheFileHandle) {
  v4l2_subdev* sd = probe(2, 2);
  ASSERT_NE(sd, nullptr);
  hk::SubdevFh a(sd), b(sd);
  ASSERT_EQ(a.status(), 0);
  ASSERT_EQ(b.status(), 0);
  for (unsigned pad : {0u, 1u}) {
    EXPECT_EQ(a.try_fmt(pad).width, 1920u);
    EXPECT_EQ(a.try_fmt(pad).height, 1080u);
    EXPECT_EQ(a.try_fmt(pad).colorspace, static_cast<u32>(V4L2_COLORSPACE_SRGB));
  }
  v4l2_mbus_framefmt f{};
  f.width = 800;
  f.height = 600;
  f.code = 9;
  ASSERT_EQ(hk::set_fmt(sd, 1, kTry, &f, &a), 0);
  v4l2_mbus_framefmt got;
  ASSERT_EQ(hk::get_fmt(sd, 3, kTry, &got, &a), 0) << "output 1 shows input 1's try format";
  EXPECT_EQ(got.width, 800u);
  ASSERT_EQ(hk::get_fmt(sd, 1, kTry, &got, &b), 0);
  EXPECT_EQ(got.width, 1920u);
  ASSERT_EQ(hk::get_fmt(sd, 1, kActive, &got), 0);
  EXPECT_EQ(got.width, 1920u);

  // The enumerations answer from the same place.
  v4l2_subdev_mbus_code_enum code{};
  code.pad = 3;
  code.which = kTry;
  ASSERT_EQ(v4l2_subdev_call(sd, pad, enum_mbus_code, a.cfg(), &code), 0);
  EXPECT_EQ(code.code, 9u);
  code.which = kActive;
  ASSERT_EQ(v4l2_subdev_call(sd, pad, enum_mbus_code, nullptr, &code), 0);
  EXPECT_EQ(code.code, 0u);
  code.index = 1;
  EXPECT_EQ(v4l2_subdev_call(sd, pad, enum_mbus_code, nullptr, &code), -EINVAL);

  v4l2_subdev_frame_size_enum fse{};
  fse.which = kTry;
  fse.pad = 1;
  fse.code = 9;
  ASSERT_EQ(v4l2_subdev_call(sd, pad, enum_frame_size, a.cfg(), &fse), 0);
  EXPECT_EQ(fse.min_width, 32u);
  EXPECT_EQ(fse.max_width, 7680u);
  EXPECT_EQ(fse.max_height, 7680u);
  fse.pad = 3;
  ASSERT_EQ(v4l2_subdev_call(sd, pad, enum_frame_size, a.cfg(), &fse), 0);
  EXPECT_EQ(fse.min_width, 800u);
  EXPECT_EQ(fse.max_width, 800u);
  EXPECT_EQ(fse.max_height, 600u);
  fse.code = 8;
  EXPECT_EQ(v4l2_subdev_call(sd, pad, enum_frame_size, a.cfg(), &fse), -EINVAL);
}

#ifdef MORLEK_SUBDEV_ROUTING
TEST_F(SWITCH, GetRoutingFillsTheRoomGivenAndReportsTheOutputCount) {
  v4l2_subdev* sd = probe(2, 4);
  ASSERT_NE(sd, nullptr);
  u32 count;
  auto r = get_routing(sd, 2, &count);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(r[0].sink, 0u);
  EXPECT_EQ(r[0].source, 0u);
  EXPECT_EQ(r[1].sink, 1u);
  EXPECT_EQ(r[1].source, 1u);

  r = get_routing(sd, 6, &count);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(r[2].sink, 0xffffffffu) << "no input";
  EXPECT_EQ(r[3].source, 3u) << "the output index, not its pad";
  EXPECT_EQ(r[4].sink, 0xdeadu) << "beyond the outputs nothing is written";
}

TEST_F(SWITCH, SetRoutingReplacesTheTable) {
  v4l2_subdev* sd = probe(4, 4);
  ASSERT_NE(sd, nullptr);
  // Sources are pad numbers (4..7); a later route for an output wins; an
  // output no route names carries nothing.
  ASSERT_EQ(set_routing(sd, {{3, 4}, {2, 6}, {0, 6}, {3, 7}}), 0);
  auto r = get_routing(sd, 4);
  EXPECT_EQ(r[0].sink, 3u);
  EXPECT_EQ(r[1].sink, 0xffffffffu);
  EXPECT_EQ(r[2].sink, 0u);
  EXPECT_EQ(r[3].sink, 3u);
  ASSERT_EQ(set_routing(sd, {}), 0);
  for (auto& route : get_routing(sd, 4))
    EXPECT_EQ(route.sink, 0xffffffffu);
}

TEST_F(SWITCH, SetRoutingRefusesRoutesOutsideTheSwitch) {
  v4l2_subdev* sd = probe(4, 2);
  ASSERT_NE(sd, nullptr);
  ASSERT_EQ(set_routing(sd, {{1, 4}, {2, 5}}), 0);
  struct Case {
    const char* what;
    v4l2_subdev_route route;
  } cases[] = {
      {"source is a sink pad", {0, 3}},
      {"source past the outputs", {0, 6}},
      {"source far past", {0, 0xffffffff}},
      {"sink is a source pad", {4, 5}},
      {"sink past the pads", {100, 4}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A good route first: nothing of the table may change.
    EXPECT_EQ(set_routing(sd, {{3, 4}, c.route}), -EINVAL);
    auto r = get_routing(sd, 2);
    EXPECT_EQ(r[0].sink, 1u);
    EXPECT_EQ(r[1].sink, 2u);
  }
}

TEST_F(SWITCH, RoutingIsFixedWhileStreaming) {
  // Two switches in a chain: the second's output 0 pipeline streams
  // through the first.
  auto [a, b] = two_switches();
  ASSERT_TRUE(a && b);
  ASSERT_NE(media->link(a, 2, b, 0), nullptr);

  media_pipeline pipe{};
  ASSERT_EQ(media_pipeline_start(&b->entity, &pipe), 0);
  EXPECT_EQ(a->entity.stream_count, 1);
  EXPECT_EQ(set_routing(a, {{1, 2}}), -EBUSY);
  EXPECT_EQ(get_routing(a, 2)[0].sink, 0u) << "unchanged";
  EXPECT_EQ(set_routing(b, {{1, 2}}), -EBUSY);
  media_pipeline_stop(&b->entity);
  EXPECT_EQ(set_routing(a, {{1, 2}}), 0);

  // The link checks the first switch's output 0 against the second's
  // input 0: a size change upstream breaks it.
  v4l2_mbus_framefmt f{};
  f.width = 1280;
  f.height = 720;
  ASSERT_EQ(hk::set_fmt(a, 0, kActive, &f), 0);
  ASSERT_EQ(set_routing(a, {{0, 2}}), 0);
  EXPECT_EQ(media_pipeline_start(&b->entity, &pipe), -EPIPE);
  EXPECT_EQ(a->entity.stream_count, 0);
}

TEST_F(SWITCH, RouteQuery) {
  v4l2_subdev* sd = probe(3, 4);  // pads 0-2 inputs, 3-6 outputs
  ASSERT_NE(sd, nullptr);
  ASSERT_EQ(set_routing(sd, {{0, 3}, {2, 4}, {0, 6}}), 0);  // output 2 (pad 5) carries nothing
  auto has = [&](unsigned p0, unsigned p1) { return sd->entity.ops->has_route(&sd->entity, p0, p1); };
  struct Case {
    unsigned p0, p1;
    bool want;
  } cases[] = {
      {0, 0, false}, {0, 1, false},  // two inputs never connect
      {0, 3, true},  {3, 0, true},   {1, 3, false}, {2, 4, true}, {1, 5, false},
      {3, 6, true},                  // two outputs carrying input 0
      {3, 4, false}, {4, 4, true},
  };
  for (auto& c : cases)
    EXPECT_EQ(has(c.p0, c.p1), c.want) << c.p0 << "," << c.p1;

  // Two outputs without an input count as connected.
  ASSERT_EQ(set_routing(sd, {{0, 3}}), 0);
  EXPECT_TRUE(has(4, 5));
  EXPECT_FALSE(has(3, 4));
}
#else

// Without the routing extension the switch has no routing operations and
// no route query; each output keeps the probe's default input, and a
// pipeline walk follows the links alone (every pad of the switch).
TEST_F(SWITCH, HasNoRoutingOperationsAndKeepsTheDefaultRouting) {
  v4l2_subdev* sd = probe(2, 3);
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->ops->pad->get_routing, nullptr);
  EXPECT_EQ(sd->ops->pad->set_routing, nullptr);
  EXPECT_EQ(sd->entity.ops->has_route, nullptr);
  EXPECT_EQ(v4l2_subdev_call(sd, pad, get_routing, nullptr), -ENOIOCTLCMD);
  EXPECT_EQ(v4l2_subdev_call(sd, pad, set_routing, nullptr), -ENOIOCTLCMD);
  EXPECT_TRUE(sd->entity.ops->link_validate != nullptr);

  v4l2_mbus_framefmt f{};
  f.width = 640;
  f.height = 480;
  ASSERT_EQ(hk::set_fmt(sd, 1, kActive, &f), 0);
  v4l2_mbus_framefmt got{};
  ASSERT_EQ(hk::get_fmt(sd, 3, kActive, &got), 0);
  EXPECT_EQ(got.width, 640u) << "output 1 carries input 1";
  ASSERT_EQ(hk::get_fmt(sd, 2, kActive, &got), 0);
  EXPECT_EQ(got.width, 1920u) << "output 0 carries input 0";
}

TEST_F(SWITCH, APipelineWalkFollowsLinksOnly) {
  auto [a, b] = two_switches();
  ASSERT_TRUE(a && b);
  // b's input 1 comes from a's output 1; b's output 0 carries input 0.
  ASSERT_NE(media->link(a, 3, b, 1), nullptr);
  media_pipeline pipe{};
  ASSERT_EQ(media_pipeline_start(&b->entity, &pipe), 0);
  EXPECT_EQ(a->entity.stream_count, 1) << "reached through b's other input";
  media_pipeline_stop(&b->entity);
  EXPECT_EQ(a->entity.stream_count, 0);
}
#endif

// A switch with neither inputs nor outputs has no pads; 5.10's wrappers
// let pad 0 through on such an entity, so the driver refuses it itself.
TEST_F(SWITCH, WithoutPadsEveryPadOperationIsRefused) {
  v4l2_subdev* sd = probe(0, 0);
  ASSERT_NE(sd, nullptr);
  ASSERT_EQ(sd->entity.num_pads, 0u);
  v4l2_mbus_framefmt f{};
  f.width = 640;
  f.height = 480;
  EXPECT_EQ(hk::get_fmt(sd, 0, kActive, &f), -EINVAL);
  EXPECT_EQ(hk::set_fmt(sd, 0, kActive, &f), -EINVAL);
  hk::SubdevFh fh(sd);
  ASSERT_EQ(fh.status(), 0);
  EXPECT_EQ(hk::set_fmt(sd, 0, kTry, &f, &fh), -EINVAL);
  v4l2_subdev_mbus_code_enum code{};
  code.which = kActive;
  EXPECT_EQ(v4l2_subdev_call(sd, pad, enum_mbus_code, nullptr, &code), -EINVAL);
  v4l2_subdev_frame_size_enum fse{};
  fse.which = kActive;
  EXPECT_EQ(v4l2_subdev_call(sd, pad, enum_frame_size, nullptr, &fse), -EINVAL);
  // Its stream start programs no outputs.
  EXPECT_EQ(start(sd), (std::vector<std::pair<uint64_t, uint64_t>>{{0x100, 0}, {0x0, 0x1}}));
}

TEST_F(SWITCH, StreamStartWritesRoutingThenControl) {
  struct Case {
    const char* what;
    int inputs, outputs;
    std::vector<v4l2_subdev_route> routes;  // empty: the probe's default
    bool set;
    u32 routing, control;
  } cases[] = {
      {"4x4 default", 4, 4, {}, false, 0xba98, 0xf1},
      {"4x4 with output 1 unrouted", 4, 4, {{0, 4}, {2, 6}, {3, 7}}, true, 0xbaf8, 0xf1},
      {"2x3 default: output 2 has no input", 2, 3, {}, false, 0xf98, 0x71},
      {"8 inputs, 0 1 3 used", 8, 8, {{0, 8}, {1, 9}, {3, 10}}, true, 0xaaaaab98, 0xff1},
      {"8 inputs, 0-2 used twice", 8, 4, {{0, 8}, {1, 9}, {2, 10}, {0, 11}}, true, 0x8a98, 0xf1},
      {"8x8 default", 8, 8, {}, false, 0xfedcba98, 0xff1},
      {"no outputs", 3, 0, {}, false, 0, 0x1},
      {"no inputs", 0, 2, {}, false, 0xff, 0x31},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
#ifndef MORLEK_SUBDEV_ROUTING
    if (c.set)
      continue;  // no routing operations to set it with
#endif
    v4l2_subdev* sd = probe(c.inputs, c.outputs);
    ASSERT_NE(sd, nullptr);
#ifdef MORLEK_SUBDEV_ROUTING
    if (c.set) {
      ASSERT_EQ(set_routing(sd, c.routes), 0);
    }
#endif
    auto writes = start(sd);
    EXPECT_EQ(writes, (std::vector<std::pair<uint64_t, uint64_t>>{{0x100, c.routing}, {0x0, c.control}}))
        << hk::mmio().dump(kBase);
    for (auto& a : hk::mmio().trace(kBase)) {
      EXPECT_FALSE(a.relaxed);
    }

    // Stop clears the start bit alone; the routing survives for the next start.
    hk::mmio().clear_trace();
    ASSERT_EQ(v4l2_subdev_call(sd, video, s_stream, 0), 0);
    EXPECT_EQ(hk::mmio().writes(kBase),
              (std::vector<std::pair<uint64_t, uint64_t>>{{0x0, c.control & ~1u}}));
    EXPECT_EQ(start(sd)[0].second, c.routing);
    media.reset();
    dt.reset();
  }
}

}  // namespace
