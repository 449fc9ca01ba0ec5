// The AXI4-Stream broadcaster: port counting, the shared format and try
// formats per file handle.
#include <hk/hk.h>

#include <cstdio>
#include <string>

extern "C" {
#include <linux/platform_device.h>
#include <media/v4l2-subdev.h>
}

#include "blocktest/block_test.h"

namespace {

// Builds small device trees as text, lets the broadcaster driver probe them in the hk harness and
// checks what the resulting subdev reports. The text helpers compose the tree, and the fixture's
// probe() loads it, populates the devices and hands back the subdev, or null if there is none. The
// fixture owns one tree at a time, so a second probe() in a test replaces the first. The format
// tests keep two kinds of state apart: the active format, which all pads share, and the try
// formats, which belong to one pad of one file handle.
constexpr uint32_t kTry = V4L2_SUBDEV_FORMAT_TRY;
constexpr uint32_t kActive = V4L2_SUBDEV_FORMAT_ACTIVE;

// Port i: "port@<i in hex>" (a unit address is hex), reg = <i>.
std::string port(int i, bool endpoint = true, const std::string& name = "port") {
  // Sixteen bytes hold the longest unit: the "@", eight hex digits and the terminator. For i = 16
  // the node becomes "port@10" with reg = <16>, hex in the name and decimal in the property.
  char unit[16];
  snprintf(unit, sizeof(unit), "@%x", i);
  return name + unit + " { reg = <" + std::to_string(i) + ">; " +
         (endpoint ? "endpoint { };" : "") + " };\n";
}

// The cell properties describe the reg of a node's children, so they must sit in the direct parent
// of the ports: in the ports node if there is one, otherwise in the device node itself.
std::string broadcaster_dts(const std::string& children, bool with_ports_node = true) {
  std::string body = with_ports_node
                         ? "ports {\n#address-cells = <1>;\n#size-cells = <0>;\n" + children + "};\n"
                         : "#address-cells = <1>;\n#size-cells = <0>;\n" + children;
  return "/dts-v1/;\n/ {\nbroadcaster {\ncompatible = \"mrlk,axis-broadcaster-1.1\";\n" + body +
         "};\n};\n";
}

// Ports are numbered from 0 without gaps: n = 3 gives regs 0, 1 and 2, and n = 0 an empty string.
std::string n_ports(int n) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += port(i);
  return s;
}

class Broadcaster : public hk::KernelTest {
 protected:
  void SetUp() override {
    hk::KernelTest::SetUp();
    video = std::make_unique<hk::Module>("morlek_video");
    br = std::make_unique<hk::Module>("morlek_axis_broadcaster");
    ASSERT_EQ(br->status(), 0);
  }
  void TearDown() override {
    // The tree goes first, so that its device is gone while the driver is still loaded. The
    // modules follow in the reverse of their load order.
    dt.reset();
    br.reset();
    video.reset();
    hk::KernelTest::TearDown();
  }
  // The result is null when there is no tree as well as when no subdev was registered. Storing the
  // tree in dt destroys that of an earlier probe and keeps the new one alive while the test uses
  // the subdev.
  v4l2_subdev* probe(std::unique_ptr<hk::DeviceTree> tree) {
    dt = std::move(tree);
    if (!dt)
      return nullptr;
    dt->populate();
    // The node has no reg, so its platform device is named after the node alone, without an
    // address.
    platform_device* p = hk::find_platform_device("broadcaster");
    return p ? hk::async_subdev(&p->dev) : nullptr;
  }
  v4l2_subdev* probe(const std::string& dts) { return probe(hk::DeviceTree::from_source(dts)); }

  std::unique_ptr<hk::Module> video, br;
  std::unique_ptr<hk::DeviceTree> dt;
};

// The initial size of 7680 is also the upper limit of set-format, which turns a height of 9000
// into 7680 in a later test.
void expect_initial(const v4l2_mbus_framefmt& f) {
  EXPECT_EQ(f.width, 7680u);
  EXPECT_EQ(f.height, 7680u);
  EXPECT_EQ(f.code, static_cast<u32>(MEDIA_BUS_FMT_RGB888_1X24));
  EXPECT_EQ(f.field, static_cast<u32>(V4L2_FIELD_NONE));
  EXPECT_EQ(f.colorspace, static_cast<u32>(V4L2_COLORSPACE_SRGB));
  EXPECT_EQ(f.ycbcr_enc, 0u);
  EXPECT_EQ(f.quantization, 0u);
}

TEST_F(Broadcaster, ProbesTheExample) {
  v4l2_subdev* sd = probe(hk::DeviceTree::load(hk::dtb("example.dtb")));
  ASSERT_NE(sd, nullptr) << hk::log().dump();
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "Morlek AXI4-Stream Broadcaster found!\n",
                                 "broadcaster"));
  EXPECT_STREQ(sd->name, "broadcaster");
  EXPECT_TRUE(sd->flags & V4L2_SUBDEV_FL_HAS_DEVNODE);
  EXPECT_EQ(sd->entity.ops->link_validate, v4l2_subdev_link_validate);
  // Binding does not warn of an unset entity type (5.10's
  // media_device_register_entity()).
  EXPECT_EQ(sd->entity.function, MEDIA_ENT_F_VID_IF_BRIDGE);
  {
    // Clearing the log limits the count below to messages that the bind itself causes.
    hk::log().clear();
    hk::Media media;
    ASSERT_EQ(media.bind(sd), 0);
    EXPECT_EQ(hk::log().count("Entity type for entity broadcaster was not initialized!\n"), 0u);
  }
  // The example tree has four ports. Port 0 becomes the sink and each later one a source.
  ASSERT_EQ(sd->entity.num_pads, 4);
  EXPECT_EQ(sd->entity.pads[0].flags, MEDIA_PAD_FL_SINK);
  for (int i = 1; i < 4; i++)
    EXPECT_EQ(sd->entity.pads[i].flags, MEDIA_PAD_FL_SOURCE);
  for (unsigned pad = 0; pad < 4; pad++) {
    v4l2_mbus_framefmt f;
    ASSERT_EQ(hk::get_fmt(sd, pad, kActive, &f), 0);
    expect_initial(f);
  }
  // Streaming has nothing to program.
  EXPECT_EQ(v4l2_subdev_call(sd, video, s_stream, 1), 0);
  EXPECT_EQ(v4l2_subdev_call(sd, video, s_stream, 0), 0);
  // The trace is not cleared in this test, so an empty one covers the probe and the format calls
  // as well as both stream calls.
  EXPECT_TRUE(hk::mmio().trace().empty());
  EXPECT_EQ(hk::mmio().mapped(), 0u);
}

// The accepted range is 3 to 17 ports, one sink and 2 to 16 sources. The cases with 2, 3, 17 and
// 18 ports lie on both sides of its two limits.
TEST_F(Broadcaster, CountsPortNodes) {
  // Four of these six children count: port@0, PORT@1, port@3 and the last one, which has neither a
  // unit address nor a reg.
  std::string mixed = port(0) + "foo { endpoint { }; };\n" + port(1, true, "PORT") +
                      port(2, true, "portx") + port(3) + "port { endpoint { }; };\n";
  // A pad count of 0 selects the failure branch, the only one that reads the message, so the cases
  // that bind can leave it null.
  struct Case {
    const char* what;
    std::string dts;
    int pads;  // 0: the probe fails
    const char* message;
  } cases[] = {
      {"two ports", broadcaster_dts(n_ports(2)), 0, "invalid number of ports 2\n"},
      {"three ports", broadcaster_dts(n_ports(3)), 3, nullptr},
      {"seventeen ports", broadcaster_dts(n_ports(17)), 17, nullptr},
      {"eighteen ports", broadcaster_dts(n_ports(18)), 0, "invalid number of ports 18\n"},
      {"no ports node", broadcaster_dts(n_ports(5), false), 5, nullptr},
      {"no ports at all", broadcaster_dts("", false), 0, "invalid number of ports 0\n"},
      // "foo" and "portx" are not ports; "PORT" is, whatever its case.
      {"other children", hk::kBeyondBinding + broadcaster_dts(mixed), 4, nullptr},
      {"a port without endpoint", broadcaster_dts(port(0) + port(1, false) + port(2)), 0,
       "No port at\n"},
  };
  // Taken once before the loop, so a leak in one case also shows in the cases after it.
  hk::Live before = hk::live();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    hk::log().clear();
    v4l2_subdev* sd = probe(c.dts);
    if (c.pads) {
      ASSERT_NE(sd, nullptr) << hk::log().dump();
      EXPECT_EQ(sd->entity.num_pads, c.pads);
    } else {
      EXPECT_EQ(sd, nullptr);
      // The platform device exists even when the driver refuses it, which is why the probe result
      // can be read from it.
      EXPECT_EQ(hk::probe_result(&hk::find_platform_device("broadcaster")->dev), -EINVAL);
      EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, c.message, "broadcaster")) << hk::log().dump();
      // One error in the log means that the failure is reported once, with no second message from
      // a caller further up.
      EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 1u) << hk::log().dump();
    }
    dt.reset();  // also checks that every node reference was put
    EXPECT_EQ(hk::live(), before);
  }
}

TEST_F(Broadcaster, EveryProbeFailureReleasesEverything) {
  v4l2_subdev* sd = nullptr;
  hk::ProbeFaults p;
  p.probe = [&] {
    sd = probe(broadcaster_dts(n_ports(3)));
    return hk::probe_result(&hk::find_platform_device("broadcaster")->dev);
  };
  // The device is looked up again on each call because undo destroys the tree, and the next probe
  // creates a new device.
  p.dev = [] { return &hk::find_platform_device("broadcaster")->dev; };
  p.undo = [&] { dt.reset(); };
  p.messages = {{"async_register", "failed to register subdev\n"}};
  // A run without an injected fault gets a null f and must yield a subdev. A run with one must
  // not.
  p.check = [&](const hk::InjectedFault* f, int) { EXPECT_EQ(sd == nullptr, f != nullptr); };
  auto runs = hk::check_probe_faults(p);
  // The list is exact and in probe order: two allocations, the pads, then the registration. A new
  // step in the probe that can fail changes it.
  EXPECT_EQ(hk::fault_kinds(runs),
            (std::vector<std::string>{"alloc", "alloc", "pad_init", "async_register"}));
}

TEST_F(Broadcaster, AnActiveChangeOnAnyPadChangesAllPads) {
  v4l2_subdev* sd = probe(broadcaster_dts(n_ports(5)));
  ASSERT_NE(sd, nullptr);
  // Zeroing the whole structure matters for the memcmp() below, which also compares the reserved
  // bytes.
  v4l2_mbus_framefmt f{};
  f.width = 10;
  f.height = 9000;
  f.code = 0x1234;  // accepted without a test, as are the others
  f.field = V4L2_FIELD_INTERLACED;
  f.colorspace = V4L2_COLORSPACE_REC709;
  f.quantization = V4L2_QUANTIZATION_LIM_RANGE;
  // The call writes the adjusted format back to f: width 10 is raised to 32 and height 9000 cut to
  // 7680. The comparisons that follow are therefore against the reply, not the request.
  ASSERT_EQ(hk::set_fmt(sd, 3, kActive, &f), 0);
  EXPECT_EQ(f.width, 32u);
  EXPECT_EQ(f.height, 7680u);
  EXPECT_EQ(f.code, 0x1234u);
  EXPECT_EQ(f.field, static_cast<u32>(V4L2_FIELD_INTERLACED));
  EXPECT_EQ(f.colorspace, static_cast<u32>(V4L2_COLORSPACE_REC709));
  EXPECT_EQ(f.quantization, static_cast<u32>(V4L2_QUANTIZATION_LIM_RANGE));
  for (unsigned pad = 0; pad < 5; pad++) {
    v4l2_mbus_framefmt got;
    ASSERT_EQ(hk::get_fmt(sd, pad, kActive, &got), 0);
    EXPECT_EQ(memcmp(&got, &f, sizeof(f)), 0) << pad;
  }

  // The enumerations follow: one code, and on every pad the size range
  // that set-format keeps (a source can be set as the sink can).
  v4l2_subdev_mbus_code_enum code{};
  code.pad = 4;
  code.which = kActive;
  ASSERT_EQ(v4l2_subdev_call(sd, pad, enum_mbus_code, nullptr, &code), 0);
  EXPECT_EQ(code.code, 0x1234u);
  // The pad stays 0 from the initialiser, so the first query asks the sink and the one after it a
  // source.
  v4l2_subdev_frame_size_enum fse{};
  fse.which = kActive;
  fse.code = 0x1234;
  ASSERT_EQ(v4l2_subdev_call(sd, pad, enum_frame_size, nullptr, &fse), 0);
  EXPECT_EQ(fse.min_width, 32u);
  EXPECT_EQ(fse.max_height, 7680u);
  fse.pad = 2;
  ASSERT_EQ(v4l2_subdev_call(sd, pad, enum_frame_size, nullptr, &fse), 0);
  EXPECT_EQ(fse.min_width, 32u);
  EXPECT_EQ(fse.max_width, 7680u);
  EXPECT_EQ(fse.min_height, 32u);
  EXPECT_EQ(fse.max_height, 7680u);
  vbtest::ExpectEnumerationIsWhatSetFormatKeeps(sd);

  v4l2_subdev_format bad{};
  bad.which = 7;
  // Calling the operations directly makes the driver's own check of the which value answer. No pad
  // configuration is needed, as 7 is not the try value.
  EXPECT_EQ(sd->ops->pad->get_fmt(sd, nullptr, &bad), -EINVAL);
  EXPECT_EQ(sd->ops->pad->set_fmt(sd, nullptr, &bad), -EINVAL);
  EXPECT_EQ(hk::set_fmt(sd, 5, kActive, &f), -EINVAL) << "no pad 5";
}

TEST_F(Broadcaster, TryFormatsArePerPadAndPerFileHandle) {
  v4l2_subdev* sd = probe(broadcaster_dts(n_ports(4)));
  ASSERT_NE(sd, nullptr);
  // Both handles are open before the change, so b shows whether a write through a reaches other
  // handles.
  hk::SubdevFh a(sd), b(sd);
  ASSERT_EQ(a.status(), 0);
  ASSERT_EQ(b.status(), 0);
  v4l2_mbus_framefmt f{};
  f.width = 1280;
  f.height = 720;
  f.code = MEDIA_BUS_FMT_RBG888_1X24;
  ASSERT_EQ(hk::set_fmt(sd, 2, kTry, &f, &a), 0);
  for (unsigned pad = 0; pad < 4; pad++) {
    SCOPED_TRACE(pad);
    v4l2_mbus_framefmt got;
    ASSERT_EQ(hk::get_fmt(sd, pad, kTry, &got, &a), 0);
    // Unlike an active change, a try change stays on its pad: only pad 2 of handle a differs from
    // the initial format.
    if (pad == 2) {
      EXPECT_EQ(got.width, 1280u);
    } else {
      expect_initial(got);
    }
    ASSERT_EQ(hk::get_fmt(sd, pad, kTry, &got, &b), 0);
    expect_initial(got);
    ASSERT_EQ(hk::get_fmt(sd, pad, kActive, &got), 0);
    expect_initial(got);
  }
}

TEST_F(Broadcaster, AFileHandleStartsFromTheActiveFormat) {
  v4l2_subdev* sd = probe(broadcaster_dts(n_ports(3)));
  ASSERT_NE(sd, nullptr);
  // Opened before the active change, this handle must keep the old format. A handle copies the
  // active format when it is opened and does not follow it later.
  hk::SubdevFh before(sd);
  v4l2_mbus_framefmt f{};
  f.width = 3840;
  f.height = 2160;
  f.code = MEDIA_BUS_FMT_UYVY8_1X16;
  ASSERT_EQ(hk::set_fmt(sd, 0, kActive, &f), 0);
  hk::SubdevFh after(sd);
  ASSERT_EQ(after.status(), 0);
  for (unsigned pad = 0; pad < 3; pad++) {
    // Each pad of the new handle is compared, though the change was made on pad 0 alone, because
    // the active format is common to all pads.
    EXPECT_EQ(memcmp(&after.try_fmt(pad), &f, sizeof(f)), 0) << pad;
    expect_initial(before.try_fmt(pad));
  }
}

}  // namespace
