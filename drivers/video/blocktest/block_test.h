// Test support shared by the tests of the two-pad video blocks (chroma
// resampler, demosaic, colour-filter array): device trees and the cases of
// good and bad ones, binding, file handles, format requests, register
// accesses and the sleep transitions.
#pragma once

#include <hk/hk.h>
#include <hk/regkit.h>
#include <hk/v4l2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <linux/platform_device.h>
#include <linux/printk.h>
#include <media/v4l2-subdev.h>

#include "morlek-video.h"
}

namespace vbtest {

// The port property that names a format for morlek-video, by code.
inline std::string FmtProp(uint32_t code) {
  static const std::pair<uint32_t, const char*> names[] = {
      {0x100e, "rbg888"}, {0x100a, "rgb888"}, {0x2024, "vuy888"}, {0x200f, "uyvy8"},
      {0x3014, "rggb8"},  {0x3002, "grbg8"},  {0x3013, "gbrg8"},  {0x3001, "bggr8"},
      {0x300f, "rggb10"}, {0x300a, "grbg10"}, {0x300e, "gbrg10"}, {0x3007, "bggr10"},
  };
  for (const auto& [c, name] : names)
    if (c == code)
      return std::string("mrlk,video-format = \"") + name + "\";\n";
  ADD_FAILURE() << "no format name for code " << code;
  return "";
}
// A format property that names no known format, and the probe's error.
inline const std::string kBadFmtProp = "mrlk,video-format = \"nv12\";\n";
constexpr int kBadFmtError = -EINVAL;
// A port without any format property, and the probe's error.
constexpr int kNoFmtError = -EINVAL;
// What a block node carries for mvip_init_resources besides "reg".
inline const std::string kClockProps = "";

inline std::string Root(const std::string& body) {
  return "/dts-v1/;\n/ {\n#address-cells = <1>;\n#size-cells = <1>;\n" + body + "};\n";
}

// A port (or any other) child node: `node` { `props` }.
inline std::string Port(const std::string& node, const std::string& props) {
  return node + " {\n" + props + "};\n";
}

// Where a block sits in the test trees.
struct Block {
  Block(const char* node, const char* compatible, const char* reg, std::string siblings = "")
      : node(node), compatible(compatible), reg(reg), siblings(std::move(siblings)) {}
  const char* node;        // "cfa@a0020000"
  const char* compatible;  // "mrlk,v-cfa-7.0"
  const char* reg;         // "0xa0020000 0x10000"
  std::string siblings;    // nodes before the block (a GPIO controller, ...)
};

// A tree with the block alone: its compatible and reg, `props`, and
// `ports` under a "ports" node (or, with `ports_node` false, directly under
// the block node).
inline std::string Tree(const Block& b, const std::string& ports, const std::string& props = "",
                        bool ports_node = true) {
  std::string body = ports_node ? "ports { #address-cells = <1>; #size-cells = <0>;\n" +
                                      ports + "};\n"
                                : "#address-cells = <1>; #size-cells = <0>;\n" + ports;
  return Root(b.siblings + b.node + " {\n" + "compatible = \"" + b.compatible + "\";\n" +
              "reg = <" + b.reg + ">;\n" + kClockProps + props + body + "};\n");
}

// A device tree the block binds to (error 0) or refuses with `error` and
// `message`.
struct TreeCase {
  TreeCase(const char* name, std::string ports, int error = 0, const char* message = "",
           std::string props = "", bool ports_node = true)
      : name(name),
        ports(std::move(ports)),
        error(error),
        message(message),
        props(std::move(props)),
        ports_node(ports_node) {}
  const char* name;
  std::string ports;
  int error;
  const char* message;
  std::string props;  // block properties besides compatible and reg
  bool ports_node;    // ports under a "ports" node, else under the block's own
  friend void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }
};

inline std::string Tree(const Block& b, const TreeCase& c) {
  return Tree(b, c.ports, c.props, c.ports_node);
}

inline std::string TreeCaseName(const ::testing::TestParamInfo<TreeCase>& info) {
  return info.param.name;
}

inline hk::MmioAccess W(uint64_t base, uint64_t off, uint64_t value) {
  return {hk::MmioAccess::Write, base, off, value, 4, false};
}
inline hk::MmioAccess R(uint64_t base, uint64_t off, uint64_t value) {
  return {hk::MmioAccess::Read, base, off, value, 4, false};
}
inline bool Contains(const std::vector<hk::MmioAccess>& t, const hk::MmioAccess& a) {
  return std::find(t.begin(), t.end(), a) != t.end();
}
inline size_t CountReads(const std::vector<hk::MmioAccess>& t, uint64_t off) {
  return std::count_if(t.begin(), t.end(), [&](const hk::MmioAccess& a) {
    return a.op == hk::MmioAccess::Read && a.offset == off;
  });
}
inline std::string Dump(const std::vector<hk::MmioAccess>& t) {
  std::string s;
  for (const auto& a : t)
    s += hk::to_string(a) + "\n";
  return s;
}

// A format as the blocks store them: field none, sRGB, nothing else set.
inline v4l2_mbus_framefmt Format(uint32_t code, uint32_t width, uint32_t height) {
  v4l2_mbus_framefmt f{};
  f.code = code;
  f.width = width;
  f.height = height;
  f.field = V4L2_FIELD_NONE;
  f.colorspace = V4L2_COLORSPACE_SRGB;
  return f;
}

inline v4l2_subdev_format Request(uint32_t which, uint32_t pad, const v4l2_mbus_framefmt& f) {
  v4l2_subdev_format r{};
  r.which = which;
  r.pad = pad;
  r.format = f;
  return r;
}

inline bool SameFormat(const v4l2_mbus_framefmt& a, const v4l2_mbus_framefmt& b) {
  return memcmp(&a, &b, sizeof(a)) == 0;
}

inline std::string Describe(const v4l2_mbus_framefmt& f) {
  char buf[160];
  snprintf(buf, sizeof(buf), "code 0x%x %ux%u field %u colorspace %u ycbcr %u quant %u xfer %u",
           f.code, f.width, f.height, f.field, f.colorspace, f.ycbcr_enc, f.quantization,
           f.xfer_func);
  return buf;
}

// The register window of the resampler and the colour-filter array: the
// version register is fixed, a write of the reset bit (31) returns the
// control register to zero at once, everything else is plain storage.
class BlockRegs : public hk::RegisterKit {
 public:
  BlockRegs(uint32_t version, uint32_t active_size) {
    self_clearing(0x0000, 0x80000000u);
    read_only(0x0010, version);
    plain(0x0020, active_size);
  }
};

// Loads morlek-video and one block module, loads a tree and binds it.
class BlockTest : public hk::KernelTest {
 protected:
  void TearDown() override {
    Unbind();
    hk::KernelTest::TearDown();
  }

  // The probe result of device `name` after binding `tree` with `module`.
  int Bind(std::unique_ptr<hk::DeviceTree> tree, const char* module, const char* name) {
    Unbind();
    if (!tree) {
      ADD_FAILURE() << "device tree: " << hk::last_dtc_error();
      return -EINVAL;
    }
    dt_ = std::move(tree);
    video_ = std::make_unique<hk::Module>("morlek_video");
    if (video_->status())
      return video_->status();
    block_ = std::make_unique<hk::Module>(module);
    if (block_->status())
      return block_->status();
    dt_->populate();
    pdev_ = hk::find_platform_device(name);
    if (!pdev_) {
      ADD_FAILURE() << "no device " << name;
      return -ENODEV;
    }
    return hk::probe_result(&pdev_->dev);
  }
  int Probe(const std::string& dtb, const char* module, const char* name) {
    return Bind(hk::DeviceTree::load(dtb), module, name);
  }
  int ProbeText(const std::string& source, const char* module, const char* name) {
    return Bind(hk::DeviceTree::from_source(source), module, name);
  }

  // Removes the devices and unloads the modules.
  void Unbind() {
    fhs_.clear();
    if (dt_)
      dt_->depopulate();
    block_.reset();
    video_.reset();
    dt_.reset();
    pdev_ = nullptr;
  }

  platform_device* pdev() { return pdev_; }

  // Binds the tree of `c` with `module` (device `name`, registers at
  // `base`). A good tree binds; a bad one is refused with its error and
  // its one error line, before any register is mapped or touched, and
  // leaves nothing held once unbound.
  void ExpectBindsOrRefuses(const Block& b, const TreeCase& c, const char* module,
                            const char* name, uint64_t base) {
    hk::Live before = hk::live();
    EXPECT_EQ(ProbeText(Tree(b, c), module, name), c.error) << hk::log().dump();
    if (!c.error)
      return;
    EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, c.message, name)) << hk::log().dump();
    EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 1u) << hk::log().dump();
    EXPECT_FALSE(hk::mmio().is_mapped(base));
    EXPECT_TRUE(hk::mmio().trace(base).empty()) << "no register access before the tree is read";
    Unbind();
    EXPECT_EQ(hk::live(), before);
  }

  // The probe-failure check for this fixture: `probe` binds, Unbind()
  // undoes it, the device that must stay unbound is the one bound (none when
  // the driver never registered), and messages are looked for on `name`.
  hk::ProbeFaults BlockProbeFaults(std::function<int()> probe, const char* name) {
    hk::ProbeFaults p;
    p.probe = std::move(probe);
    p.dev = [this]() -> const device* { return pdev_ ? &pdev_->dev : nullptr; };
    p.undo = [this] { Unbind(); };
    p.log_device = name;
    return p;
  }
  // The record starts with the sub-device, so driver data is the sub-device.
  v4l2_subdev* sd() { return static_cast<v4l2_subdev*>(platform_get_drvdata(pdev_)); }

  hk::SubdevFh* OpenFh() {
    fhs_.push_back(std::make_unique<hk::SubdevFh>(sd()));
    EXPECT_EQ(fhs_.back()->status(), 0);
    return fhs_.back().get();
  }

  v4l2_mbus_framefmt Active(unsigned pad) {
    v4l2_mbus_framefmt f{};
    EXPECT_EQ(hk::get_fmt(sd(), pad, V4L2_SUBDEV_FORMAT_ACTIVE, &f), 0);
    return f;
  }
  v4l2_mbus_framefmt Try(hk::SubdevFh& fh, unsigned pad) {
    v4l2_mbus_framefmt f{};
    EXPECT_EQ(hk::get_fmt(sd(), pad, V4L2_SUBDEV_FORMAT_TRY, &f, &fh), 0);
    return f;
  }
  v4l2_mbus_framefmt Stored(hk::SubdevFh& fh, uint32_t which, unsigned pad) {
    return which == V4L2_SUBDEV_FORMAT_TRY ? Try(fh, pad) : Active(pad);
  }
  int SetFmt(hk::SubdevFh& fh, v4l2_subdev_format& f) {
    return v4l2_subdev_call(sd(), pad, set_fmt, fh.cfg(), &f);
  }

  // A which that is neither TRY nor ACTIVE, straight to the operations
  // (v4l2_subdev_call would refuse it before the driver sees it).
  void ExpectOtherWhichRefused() {
    hk::SubdevFh* fh = OpenFh();
    for (unsigned pad = 0; pad < 2; pad++) {
      v4l2_mbus_framefmt before = Active(pad);
      v4l2_subdev_format f = Request(2, pad, Format(before.code, 640, 480));
      EXPECT_EQ(sd()->ops->pad->get_fmt(sd(), fh->cfg(), &f), -EINVAL);
      EXPECT_EQ(sd()->ops->pad->set_fmt(sd(), fh->cfg(), &f), -EINVAL);
      EXPECT_TRUE(SameFormat(Active(pad), before));
    }
  }

 private:
  std::unique_ptr<hk::DeviceTree> dt_;
  std::unique_ptr<hk::Module> video_;
  std::unique_ptr<hk::Module> block_;
  std::vector<std::unique_ptr<hk::SubdevFh>> fhs_;
  platform_device* pdev_ = nullptr;
};

// The enumerations are the helper's (the frame sizes the plain helper's
// unless the block gives it limits of its own), answer with each pad's
// code, and offer on every pad what its set-format keeps.
inline void ExpectEnumerationIsWhatSetFormatKeeps(v4l2_subdev* sd);
inline void ExpectHelperEnumerations(v4l2_subdev* sd, bool plain_frame_sizes = true) {
  ASSERT_NE(sd->ops->pad, nullptr);
  EXPECT_EQ(sd->ops->pad->enum_mbus_code, &mvip_enum_mbus_code);
  if (plain_frame_sizes) {
    EXPECT_EQ(sd->ops->pad->enum_frame_size, &mvip_enum_frame_size);
  }
  ExpectEnumerationIsWhatSetFormatKeeps(sd);
  for (unsigned pad = 0; pad < 2; pad++) {
    v4l2_mbus_framefmt f{};
    ASSERT_EQ(hk::get_fmt(sd, pad, V4L2_SUBDEV_FORMAT_ACTIVE, &f), 0);
    v4l2_subdev_mbus_code_enum code{};
    code.pad = pad;
    code.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    EXPECT_EQ(v4l2_subdev_call(sd, pad, enum_mbus_code, nullptr, &code), 0);
    EXPECT_EQ(code.code, f.code) << "pad " << pad;
  }
}

inline bool AsyncRegistered(v4l2_subdev* sd) { return hk::async_subdev(sd->dev) == sd; }

// The three system-sleep pairs that share one suspend and one resume.
struct SleepPair {
  const char* suspend;
  const char* resume;
  friend void PrintTo(const SleepPair& p, std::ostream* os) { *os << p.suspend << "/" << p.resume; }
};

class SleepPairs : public BlockTest, public ::testing::WithParamInterface<SleepPair> {
 protected:
  // With the block at `base` bound: suspend while streaming stops it and
  // resume starts it again with the rest of the word; resume sets the start
  // bit whatever the block was doing before the suspend.
  void ExpectSuspendResume(uint64_t base) {
    device* dev = &pdev()->dev;
    hk::RegisterModel& m = hk::mmio().model(base);
    ASSERT_EQ(v4l2_subdev_call(sd(), video, s_stream, 1), 0);
    m.poke(0x0000, m.reg(0x0000) | 0x00f00000);
    const uint32_t running = m.reg(0x0000);
    ASSERT_EQ(running & 0x3, 0x3u);

    hk::mmio().clear_trace();
    EXPECT_EQ(hk::pm_call(dev, GetParam().suspend), 0);
    EXPECT_EQ(hk::mmio().trace(base),
              (std::vector<hk::MmioAccess>{R(base, 0, running), W(base, 0, running & ~1u)}));
    // What the block loses while the system sleeps.
    m.poke(0x0000, 0);
    hk::mmio().clear_trace();
    EXPECT_EQ(hk::pm_call(dev, GetParam().resume), 0);
    EXPECT_EQ(hk::mmio().trace(base), (std::vector<hk::MmioAccess>{W(base, 0, running)}));

    ASSERT_EQ(v4l2_subdev_call(sd(), video, s_stream, 0), 0);
    const uint32_t stopped = m.reg(0x0000);
    ASSERT_EQ(stopped & 1, 0u);
    EXPECT_EQ(hk::pm_call(dev, GetParam().suspend), 0);
    m.poke(0x0000, 0);
    EXPECT_EQ(hk::pm_call(dev, GetParam().resume), 0);
    EXPECT_EQ(m.reg(0x0000), stopped | 1u) << "resume writes the saved word with bit 0 set";
  }
};

inline auto SleepPairValues() {
  return ::testing::Values(SleepPair{"suspend", "resume"}, SleepPair{"freeze", "thaw"},
                           SleepPair{"poweroff", "restore"});
}

inline std::string SleepPairName(const ::testing::TestParamInfo<SleepPair>& info) {
  return info.param.suspend;
}

// Every pad's frame-size enumeration offers exactly what its set-format
// keeps: a request far below the range keeps the enumeration's minimum, one
// far above its maximum (TRY formats of fresh file handles, so nothing
// active changes and no request sees another's).
inline void ExpectEnumerationIsWhatSetFormatKeeps(v4l2_subdev* sd) {
  for (unsigned pad = 0; pad < sd->entity.num_pads; pad++) {
    SCOPED_TRACE("pad " + std::to_string(pad));
    hk::SubdevFh fh(sd);
    ASSERT_EQ(fh.status(), 0);
    v4l2_mbus_framefmt cur{};
    ASSERT_EQ(hk::get_fmt(sd, pad, V4L2_SUBDEV_FORMAT_TRY, &cur, &fh), 0);
    v4l2_subdev_frame_size_enum fse{};
    fse.which = V4L2_SUBDEV_FORMAT_TRY;
    fse.pad = pad;
    fse.code = cur.code;
    ASSERT_EQ(v4l2_subdev_call(sd, pad, enum_frame_size, fh.cfg(), &fse), 0);
    const struct {
      uint32_t width, height, want_width, want_height;
    } requests[] = {{1, 1, fse.min_width, fse.min_height},
                    {0xfffff, 0xfffff, fse.max_width, fse.max_height}};
    for (const auto& r : requests) {
      hk::SubdevFh fresh(sd);
      ASSERT_EQ(fresh.status(), 0);
      v4l2_mbus_framefmt f = cur;
      f.width = r.width;
      f.height = r.height;
      ASSERT_EQ(hk::set_fmt(sd, pad, V4L2_SUBDEV_FORMAT_TRY, &f, &fresh), 0);
      EXPECT_EQ(f.width, r.want_width) << "asked " << r.width;
      EXPECT_EQ(f.height, r.want_height) << "asked " << r.height;
    }
  }
}

// The block's entity carries `function`, and binding it into a media
// device does not warn that the entity type is unset (5.10's
// media_device_register_entity()).
inline void ExpectEntityFunction(v4l2_subdev* sd, uint32_t function) {
  EXPECT_EQ(sd->entity.function, function);
  hk::log().clear();
  hk::Media media;
  ASSERT_EQ(media.bind(sd), 0);
  EXPECT_EQ(hk::log().count("Entity type for entity " + std::string(sd->name) +
                            " was not initialized!\n"),
            0u);
}

}  // namespace vbtest
