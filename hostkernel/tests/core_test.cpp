// The host layer's core seen through a small driver: binding, device tree,
// registers, managed resources, messages, modules and fault injection.
#include <hk/hk.h>
#include <hk/irq_domain.h>

#include <dirent.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <linux/bug.h>
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/jiffies.h>
#include <linux/of.h>
#include <linux/of_graph.h>
#include <linux/platform_device.h>
#include <linux/printk.h>
#include <linux/slab.h>

#include "hk_selftest.h"
}

namespace {

// Base address of the "first" node's registers, by which the register model is looked up.
constexpr uint64_t kFirst = 0x40000000;

// Loads the self-test tree but does not populate it, so that a test can first prepare registers,
// faults or the module. Probes run once both the devices and the driver are there.
class Core : public hk::KernelTest {
 protected:
  void SetUp() override {
    hk::KernelTest::SetUp();
    dt = hk::DeviceTree::load(hk::dtb("selftest.dtb"));
    ASSERT_NE(dt, nullptr);
  }
  void TearDown() override {
    // The tree goes first, so the base class's TearDown runs without it.
    dt.reset();
    hk::KernelTest::TearDown();
  }
  // Gives nullptr both for an unknown device and for one without driver data, such as one whose
  // probe failed.
  hk_selftest* state(const char* name) {
    platform_device* p = hk::find_platform_device(name);
    return p ? static_cast<hk_selftest*>(platform_get_drvdata(p)) : nullptr;
  }
  std::unique_ptr<hk::DeviceTree> dt;
};

// failures_of() collects what a call fails, on its own thread and on
// others, without failing the test; a call that fails nothing gives none.
TEST_F(Core, FailuresOfCollectsTheFailuresOfACallOnEveryThread) {
  // The inner thread is joined before WARN_ON() runs, which fixes the order of the three failures
  // checked below.
  auto got = hk::failures_of([] {
    ADD_FAILURE() << "here";
    std::thread([] { ADD_FAILURE() << "there"; }).join();
    WARN_ON(1);
  });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "Failed\nhere");
  EXPECT_EQ(got[1], "Failed\nthere");
  // rfind() with position 0 tests for a prefix; the source location that follows is left open.
  EXPECT_EQ(got[2].rfind("Failed\nkernel: WARN_ON(1) at ", 0), 0u) << got[2];
  // A matched allocation and free fails nothing, so the list is empty.
  EXPECT_TRUE(hk::failures_of([] { kfree(kmalloc(8, GFP_KERNEL)); }).empty());
}

TEST_F(Core, BindsByCompatibleInEitherOrderAndReportsFailedProbes) {
  // Devices first, driver second; then the other way round.
  for (bool driver_first : {false, true}) {
    SCOPED_TRACE(driver_first ? "driver first" : "devices first");
    // Each round starts from a fresh layer, so the second cannot pass on devices or messages left
    // by the first.
    hk::reset();
    std::unique_ptr<hk::Module> m;
    if (driver_first)
      m = std::make_unique<hk::Module>("hk_selftest");
    // With the driver already loaded the probes run in here; otherwise they run when the module is
    // loaded below.
    auto devs = dt->populate();
    if (!driver_first)
      m = std::make_unique<hk::Module>("hk_selftest");
    // One failed probe does not fail the load of the module.
    ASSERT_EQ(m->status(), 0);

    // The disabled node and the nodes without a compatible make none.
    ASSERT_EQ(devs.size(), 3u);
    EXPECT_STREQ(dev_name(&devs[0]->dev), "40000000.first");
    EXPECT_TRUE(hk::bound(&devs[0]->dev));
    EXPECT_TRUE(hk::bound(&devs[1]->dev)) << "second compatible string must match";
    EXPECT_FALSE(hk::bound(&devs[2]->dev));
    // The probe's own error, -EINVAL, is kept for the device and is the -22 in both messages
    // below.
    EXPECT_EQ(hk::probe_result(&devs[2]->dev), -EINVAL);
    EXPECT_EQ(platform_get_drvdata(devs[2]), nullptr);
    EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "missing hk,count: -22\n", "40003000.broken"))
        << hk::log().dump();
    EXPECT_TRUE(hk::log().contains(
        LOGLEVEL_WARNING, "hk-selftest: probe of 40003000.broken failed with error -22\n"));
    dt->depopulate();
  }
}

TEST_F(Core, DeferredProbesRetryWhenAnotherDeviceBinds) {
  hk::Module m("hk_selftest");
  // Has to come before populate(): with the flag off, a node with hk,defer gets -EPROBE_DEFER from
  // its probe.
  hk_selftest_set_ready(false);
  auto late = hk::DeviceTree::from_source(R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	late@40004000 { compatible = "hk,selftest"; reg = <0x40004000 0x100>; hk,count = <1>; hk,defer; };
};)");
  late->populate();
  platform_device* p = hk::find_platform_device("40004000.late");
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(hk::bound(&p->dev));
  EXPECT_EQ(hk::probe_result(&p->dev), -EPROBE_DEFER);
  EXPECT_EQ(hk::deferred_devices(), std::vector<device*>{&p->dev});
  EXPECT_TRUE(hk::devres(&p->dev).empty()) << "the deferred probe's record is released";
  EXPECT_EQ(hk::log().count_level(LOGLEVEL_WARNING), 0u) << "a deferral is not a failure";

  // The provider appears; the next successful bind retries the waiting.
  hk_selftest_set_ready(true);
  // Setting the flag alone retries nothing; it takes the successful binds of the next populate().
  EXPECT_FALSE(hk::bound(&p->dev));
  dt->populate();
  EXPECT_TRUE(hk::bound(&p->dev));
  EXPECT_TRUE(hk::deferred_devices().empty());
  late.reset();
}

// HK_DT_RECORD: a compiled tree is written out when it goes away, named by
// what the probes of its nodes made of it.
TEST_F(Core, RecordsCompiledTreesByWhatTheirProbesMadeOfThem) {
  // With this property the probe succeeds; without it the probe fails, which the cases use to
  // choose the outcome.
  const std::string bound_node = "hk,count = <1>;";
  // One tree per row. The kind is the expected prefix of the recorded file's name; a failed probe
  // gives "failed" whether or not the source is marked.
  struct Case {
    const char* what;
    std::string props;
    std::string compatible;
    bool beyond_binding;
    const char* kind;  // nullptr: nothing recorded
  } cases[] = {
      {"bound", bound_node, "hk,selftest", false, "bound"},
      {"probe failed", "", "hk,selftest", false, "failed"},
      {"bound, marked", bound_node, "hk,selftest", true, "lenient"},
      {"failed, marked", "", "hk,selftest", true, "failed"},
      {"no driver", bound_node, "hk,nothing", false, nullptr},
      {"deferred only", bound_node + " hk,defer;", "hk,selftest", false, nullptr},
  };
  hk::Module m("hk_selftest");
  // Off for the whole loop, so the hk,defer row stays deferred and leaves nothing to record.
  hk_selftest_set_ready(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A writable array, as mkdtemp() replaces the X characters in place. Each row has its own
    // directory, so any file found in it comes from that row's tree.
    char dir[] = "/tmp/hk-record-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(setenv("HK_DT_RECORD", dir, 1), 0);
    // The optional marker goes in front of the source and is part of the text compared with the
    // recorded file.
    std::string source = std::string(c.beyond_binding ? hk::kBeyondBinding : "") +
                         "/dts-v1/;\n/ {\n#address-cells = <1>;\n#size-cells = <1>;\n"
                         "node@40004000 { compatible = \"" + c.compatible +
                         "\"; reg = <0x40004000 0x100>; " + c.props + " };\n};\n";
    auto tree = hk::DeviceTree::from_source(source);
    ASSERT_NE(tree, nullptr);
    tree->populate();
    // Destroying the tree is what writes the file, so the variable must stay set until after this
    // line.
    tree.reset();
    unsetenv("HK_DT_RECORD");

    std::vector<std::string> files;
    DIR* d = opendir(dir);
    ASSERT_NE(d, nullptr);
    // Skips "." and "..", which readdir() also returns.
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.')
        files.push_back(e->d_name);
    closedir(d);
    // Files and directory are removed before the checks on their number and names, so a failed
    // assertion there leaves nothing in /tmp.
    for (const auto& f : files) {
      std::ifstream in(std::string(dir) + "/" + f);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), source) << f;
      unlink((std::string(dir) + "/" + f).c_str());
    }
    rmdir(dir);
    if (!c.kind) {
      EXPECT_TRUE(files.empty()) << files.front();
      continue;
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind(std::string(c.kind) + "-", 0), 0u) << files[0];
    // Kind, hyphen, 16 characters and a 4-character ending: a "bound" file has a name of 5 + 1 +
    // 16 + 4 = 26 characters.
    EXPECT_EQ(files[0].size(), std::string(c.kind).size() + 1 + 16 + 4) << files[0];
  }
  // Switched back on, since the loop ran with it off.
  hk_selftest_set_ready(true);
}

// An interrupt controller without its domain yet (5.10's of_irq_get:
// irq_find_host() finds none): platform_get_irq gives -EPROBE_DEFER with
// no message, for every index the node has; an index it has not is still
// -ENXIO; once the controller is there the line comes back.
class IrqDomain : public hk::KernelTest {};  // the tree alone: phandles are per tree

// Two controllers, each with one device on the same interrupt specifier, so that taking one away
// can be told apart from a failure of both.
TEST_F(IrqDomain, AControllerWithoutItsDomainDefers) {
  auto dt2 = hk::DeviceTree::from_source(R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	gic: interrupt-controller@f9010000 {
		compatible = "arm,gic-400"; interrupt-controller; #interrupt-cells = <3>;
		reg = <0xf9010000 0x1000>;
	};
	other: interrupt-controller@f9020000 {
		compatible = "arm,gic-400"; interrupt-controller; #interrupt-cells = <3>;
		reg = <0xf9020000 0x1000>;
	};
	a@a0000000 { compatible = "test,a"; reg = <0xa0000000 0x100>;
		interrupt-parent = <&gic>; interrupts = <0 89 4>; };
	b@a0001000 { compatible = "test,b"; reg = <0xa0001000 0x100>;
		interrupt-parent = <&other>; interrupts = <0 89 4>; };
};)");
  ASSERT_TRUE(dt2);
  dt2->populate();
  auto* a = hk::find_platform_device("a0000000.a");
  auto* b = hk::find_platform_device("a0001000.b");
  ASSERT_TRUE(a && b);
  // Kept to check at the end that the same number comes back.
  int line = platform_get_irq(a, 0);
  ASSERT_GT(line, 0);
  {
    // The controller has no domain for as long as this object lives; the closing brace brings it
    // back.
    hk::AbsentIrqController absent(dt2->find("/interrupt-controller@f9010000"));
    // Starts the log empty so that the error count below covers these calls alone.
    hk::log().clear();
    EXPECT_EQ(platform_get_irq(a, 0), -EPROBE_DEFER);
    EXPECT_EQ(platform_get_irq_optional(a, 0), -EPROBE_DEFER);
    // Node a lists one interrupt, so index 1 does not exist. That answer takes precedence over the
    // deferral.
    EXPECT_EQ(platform_get_irq(a, 1), -ENXIO);
    EXPECT_GT(platform_get_irq(b, 0), 0);  // another controller
    // The single error belongs to the missing index 1, which shows that both deferred lookups were
    // silent.
    EXPECT_EQ(hk::log().count_level(LOGLEVEL_ERR), 1u) << hk::log().dump();
    EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "IRQ index 1 not found\n", "a0000000.a"));
  }
  EXPECT_EQ(platform_get_irq(a, 0), line);
  dt2->depopulate();
}

// Checks the values the driver read in its probe first, then reads the same node directly for the
// error cases.
TEST_F(Core, PropertiesOfEachWidth) {
  hk::Module m("hk_selftest");
  dt->populate();
  hk_selftest* st = state("40000000.first");
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->count, 7u);
  EXPECT_EQ(st->byte, 0xa5);
  EXPECT_EQ(st->half, 0xbeef);

  device_node* np = dt->find("/first@40000000");
  ASSERT_NE(np, nullptr);
  u32 v32;
  u16 v16;
  u8 v8;
  // Missing, too short and wrong-size reads fail as in the kernel.
  EXPECT_EQ(of_property_read_u32(np, "absent", &v32), -EINVAL);
  // The property holds fewer than the four bytes a u32 needs.
  EXPECT_EQ(of_property_read_u32(np, "hk,byte", &v32), -EOVERFLOW);
  EXPECT_EQ(of_property_read_u16(np, "hk,half", &v16), 0);
  // Reading fewer bytes than the property holds is no error. The cell stores 7 as 00 00 00 07, so
  // the first byte is 0.
  EXPECT_EQ(of_property_read_u8(np, "hk,count", &v8), 0);
  EXPECT_EQ(v8, 0) << "first byte of the big-endian cell";
  EXPECT_EQ(of_property_count_u32_elems(np, "reg"), 2);
  // The unit address is ignored, so "first" matches first@40000000, but the rest of the name must
  // match in full: "firs" does not.
  EXPECT_TRUE(of_node_name_eq(np, "first"));
  EXPECT_FALSE(of_node_name_eq(np, "firs"));
  EXPECT_STREQ(np->name, "first");
  EXPECT_GT(of_device_is_compatible(np, "HK,SELFTEST"), 0) << "compatible is case-blind";
}

TEST_F(Core, RegisterModelSeesOrderedAccesses) {
  // Set before populate(), because the probe reads the version from offset 0x10. The poke itself
  // does not show up in the trace.
  hk::mmio().model(kFirst).poke(0x10, 0x01020304);
  hk::Module m("hk_selftest");
  dt->populate();
  hk_selftest* st = state("40000000.first");
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->version, 0x01020304u);
  // The whole trace of a probe: the version is read, then 1 is written to offset 0. The comparison
  // covers order as well as values, so an extra access in the probe fails the test.
  std::vector<hk::MmioAccess> want = {
      {hk::MmioAccess::Read, kFirst, 0x10, 0x01020304, 4, false},
      {hk::MmioAccess::Write, kFirst, 0x00, 0x1, 4, false},
  };
  EXPECT_EQ(hk::mmio().trace(kFirst), want) << hk::mmio().dump(kFirst);
  EXPECT_EQ(hk::mmio().model(kFirst).reg(0), 1u);
  EXPECT_TRUE(hk::mmio().is_mapped(kFirst));

  // Leaves only the accesses of the unbind in the trace: one write of 0 to offset 0. The mapping
  // is gone afterwards.
  hk::mmio().clear_trace();
  dt->depopulate();
  EXPECT_EQ(hk::mmio().writes(kFirst), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
  EXPECT_FALSE(hk::mmio().is_mapped(kFirst));
}

TEST_F(Core, ManagedResourcesGoInReverseOrderAfterRemove) {
  // The depth is the number of devm_add_action records per device: 2 here, after the allocation
  // and the mapping.
  hk::Module m("hk_selftest", {{"depth", "2"}});
  dt->populate();
  platform_device* p = hk::find_platform_device("40000000.first");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(hk::devres(&p->dev),
            (std::vector<std::string>{"devm_kmalloc", "devm_ioremap_resource", "devm_add_action",
                                      "devm_add_action"}));
  // Drops earlier releases, so the log below holds only what the unload does.
  hk::clear_devres_release_log();
  hk::log().clear();
  // Unloading unbinds the driver but leaves the platform devices in place, so p can still be used
  // below.
  ASSERT_EQ(m.unload(), 0);
  EXPECT_EQ(hk::devres_release_log(),
            (std::vector<std::string>{
                // the last bound device is unbound first
                "40001000.second: devm_add_action", "40001000.second: devm_add_action",
                "40001000.second: devm_ioremap_resource", "40001000.second: devm_kmalloc",
                "40000000.first: devm_add_action", "40000000.first: devm_add_action",
                "40000000.first: devm_ioremap_resource", "40000000.first: devm_kmalloc"}));
  // The unbind also clears the driver data, so no pointer to the freed record stays behind.
  EXPECT_EQ(platform_get_drvdata(p), nullptr);
  EXPECT_FALSE(hk::bound(&p->dev));
}

// As 5.10's kmalloc_slab()/krealloc()/ksize() (mm/slab_common.c) and
// devm_kmalloc()/devm_kfree() (drivers/base/devres.c): a zero size gives
// ZERO_SIZE_PTR ahead of any failure and any record, and the free and size
// functions accept it.
TEST_F(Core, ZeroSizedAllocationsGiveZeroSizePtr) {
  hk::Module m("hk_selftest");
  dt->populate();
  platform_device* p = hk::find_platform_device("40000000.first");
  ASSERT_NE(p, nullptr);
  // Taken before the zero-sized calls, to compare with the list after them.
  const std::vector<std::string> held = hk::devres(&p->dev);
  // Every real allocation fails from here on, so a zero-sized call that reached the allocator
  // would give nullptr instead.
  hk::faults().fail_always("alloc");
  EXPECT_EQ(kmalloc(0, GFP_KERNEL), ZERO_SIZE_PTR);
  EXPECT_EQ(kzalloc(0, GFP_KERNEL), ZERO_SIZE_PTR);
  EXPECT_EQ(kcalloc(0, 16, GFP_KERNEL), ZERO_SIZE_PTR);
  EXPECT_EQ(devm_kmalloc(&p->dev, 0, GFP_KERNEL), ZERO_SIZE_PTR);
  EXPECT_EQ(devm_kzalloc(&p->dev, 0, GFP_KERNEL), ZERO_SIZE_PTR);
  // Shows that the fault is really active; without this the checks above would prove little.
  EXPECT_EQ(kmalloc(1, GFP_KERNEL), nullptr) << "only the zero size escapes the fault";
  hk::faults().clear();
  EXPECT_EQ(hk::devres(&p->dev), held) << "a zero-sized managed block records nothing";
  EXPECT_EQ(ksize(ZERO_SIZE_PTR), 0u);
  kfree(ZERO_SIZE_PTR);
  devm_kfree(&p->dev, ZERO_SIZE_PTR);
  // Acts as a new allocation, since there is no old block to copy or free. It needs the faults
  // cleared above.
  void* b = krealloc(ZERO_SIZE_PTR, 8, GFP_KERNEL);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(ZERO_OR_NULL_PTR(b));
  // The block is freed by this call, so no kfree() of b follows.
  EXPECT_EQ(krealloc(b, 0, GFP_KERNEL), ZERO_SIZE_PTR) << "a zero size frees the block";
  // The write runs in the death test's child process, and volatile keeps the compiler from
  // dropping it.
  EXPECT_DEATH(*static_cast<volatile char*>(kmalloc(0, GFP_KERNEL)) = 1, "")
      << "ZERO_SIZE_PTR faults on access";
}

TEST_F(Core, EveryProbeFailureReleasesEverything) {
  // The baseline that every run must return to, whichever allocation or mapping failed in it.
  hk::Live before = hk::live();
  // Runs the body repeatedly, with a different allocation or mapping failing each time, and
  // returns the faults that were injected.
  auto injected = hk::for_each_fault([&] {
    hk::Module m("hk_selftest");
    dt->populate();
    // A fault in the broken device's probe (which fails anyway) changes
    // its error; any other costs one good device.
    platform_device* broken = hk::find_platform_device("40003000.broken");
    // True when the fault hit a good device. The broken device then still fails with its usual
    // -EINVAL; had the fault hit its own record, it would report another error and both good
    // devices would be bound.
    bool failed = !hk::faults().injected().empty() && hk::probe_result(&broken->dev) == -EINVAL;
    // Adds two booleans, giving the number of good devices that are bound: 2, or 1 when one of
    // them took the fault.
    int n = hk::bound(&hk::find_platform_device("40000000.first")->dev) +
            hk::bound(&hk::find_platform_device("40001000.second")->dev);
    EXPECT_EQ(n, failed ? 1 : 2);
    // Devices and module must both be gone before the counts are compared, so the unload is
    // explicit and not left to the destructor of m.
    dt->depopulate();
    m.unload();
    EXPECT_EQ(hk::live(), before);
  }, {"alloc", "ioremap"});
  // Per good device: the record, the mapping and three actions; the
  // broken one gets as far as its record.
  std::vector<std::string> kinds;
  for (auto& f : injected)
    kinds.push_back(f.kind);
  // Five faults for each of the two good devices and one for the broken one make 11, in the order
  // in which the probes run.
  EXPECT_EQ(kinds, (std::vector<std::string>{"alloc", "ioremap", "alloc", "alloc", "alloc", "alloc",
                                             "ioremap", "alloc", "alloc", "alloc", "alloc"}));
}

TEST_F(Core, ModulesLoadWithDefaultsEachTime) {
  EXPECT_EQ(hk::load_module("no_such_module"), -ENOENT);
  EXPECT_EQ(hk::module_info("hk_selftest", "description"),
            std::vector<std::string>{"Host layer self-test driver"});
  EXPECT_EQ(hk::module_info("hk_selftest", "license"), std::vector<std::string>{"GPL v2"});
  // The devices stay through both loads, so each load probes the same ones with a different depth.
  dt->populate();
  {
    hk::Module m("hk_selftest", {{"depth", "0"}});
    ASSERT_EQ(m.status(), 0);
    // A second load is refused while the first is still in place.
    EXPECT_EQ(hk::load_module("hk_selftest"), -EEXIST);
    // Depth 0 leaves just the record and the mapping.
    EXPECT_EQ(hk::devres(&hk::find_platform_device("40000000.first")->dev).size(), 2u);
  }
  // The end of the block destroyed the module object, which unloads the module.
  EXPECT_FALSE(hk::module_loaded("hk_selftest"));
  hk::Module again("hk_selftest");
  // Allocation, mapping and three actions make 5; a depth kept from the previous load would give
  // 2.
  EXPECT_EQ(hk::devres(&hk::find_platform_device("40000000.first")->dev).size(), 5u)
      << "depth must be back at its default of 3";
}

TEST_F(Core, RatelimitedMessagesAllowTenPerFiveSeconds) {
  hk::Module m("hk_selftest");
  dt->populate();
  hk_selftest* st = state("40000000.first");
  ASSERT_NE(st, nullptr);
  hk::log().clear();
  // No time passes in the loop: 10 of the 15 messages are printed and 5 suppressed.
  for (int i = 0; i < 15; i++)
    hk_selftest_complain(st);
  EXPECT_EQ(hk::log().count("complaint\n"), 10u);
  // One 4 ms tick short of the window of 5000 ms, so the next call is the sixth to be suppressed.
  hk::clock().advance_ms(4996);
  hk_selftest_complain(st);
  EXPECT_EQ(hk::log().count("complaint\n"), 10u) << "still inside the window";
  // Now 4996 + 8 = 5004 ms, the first tick past the window. The next message is printed, together
  // with the count of the 6 that were held back.
  hk::clock().advance_ms(8);
  hk_selftest_complain(st);
  EXPECT_EQ(hk::log().count("complaint\n"), 11u);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_WARNING, "hk_selftest_complain: 6 callbacks suppressed\n"))
      << hk::log().dump();
}

TEST_F(Core, GraphEndpointsAndRemotes) {
  device_node* graph = dt->find("/graph");
  ASSERT_NE(graph, nullptr);
  std::vector<std::pair<unsigned, unsigned>> seen;
  device_node* ep;
  // The iterator drops its reference on each endpoint as it moves on, so a loop that runs to the
  // end leaves none to put.
  for_each_endpoint_of_node(graph, ep) {
    of_endpoint e;
    of_graph_parse_endpoint(ep, &e);
    seen.emplace_back(e.port, e.id);
  }
  // Port 0 has one endpoint and port 1 has two, visited in tree order.
  EXPECT_EQ(seen, (std::vector<std::pair<unsigned, unsigned>>{{0, 0}, {1, 0}, {1, 1}}));
  EXPECT_EQ(of_graph_get_endpoint_count(graph), 3);

  // Returned with a reference, as are the peer and the port below; each needs its own
  // of_node_put().
  device_node* first = of_graph_get_next_endpoint(graph, nullptr);
  device_node* peer = of_graph_get_remote_port_parent(first);
  EXPECT_EQ(peer, dt->find("/peer"));
  device_node* port1 = of_graph_get_port_by_id(graph, 1);
  EXPECT_EQ(port1, dt->find("/graph/ports/port@1"));
  of_node_put(port1);
  of_node_put(peer);
  // As 5.10's of_graph_get_port_parent(): the caller keeps its reference on
  // the endpoint and gets one on the parent (past "ports" when there is one).
  device_node* parent = of_graph_get_port_parent(first);
  EXPECT_EQ(parent, graph);
  // One reference on the endpoint and one on the parent. The dt->find() calls used in the
  // comparisons take none.
  EXPECT_EQ(dt->node_refs(), 2);
  of_node_put(parent);
  of_node_put(first);
  EXPECT_EQ(dt->node_refs(), 0);
}

TEST_F(Core, PrintkFormatsKernelExtensions) {
  device_node* ports = dt->find("/graph/ports");
  // An error without a name prints as its number, %pOF gives the full path and %pOFn the name
  // without its unit address. %hhx keeps the low byte, so 0x1ff prints as ff; the widths pad "ab"
  // on the left and 7 on the right.
  printk(KERN_ERR "%pe %pe %pOF %pOFn %hhx %5s|%-3d|\n", ERR_PTR(-EPROBE_DEFER), ERR_PTR(-1234),
         ports, dt->find("/graph/ports/port@1"), 0x1ff, "ab", 7);
  ASSERT_EQ(hk::log().lines().size(), 1u);
  EXPECT_EQ(hk::log().lines()[0].level, LOGLEVEL_ERR);
  EXPECT_EQ(hk::log().lines()[0].text, "-EPROBE_DEFER -1234 /graph/ports port ff    ab|7  |\n");
  printk("no level\n");
  EXPECT_EQ(hk::log().lines()[1].level, LOGLEVEL_WARNING);
}

// As 5.10's lib/errname.c: every name of names_0[] and names_512[]; a value
// with no name (the gap at 520, past the tables) prints as a number.
TEST_F(Core, PercentPeKnowsEveryNameOfTheKernel) {
  // Samples from both tables plus two values without a name. EAGAIN shares its number with
  // EWOULDBLOCK, so its row also fixes which of the two names is printed.
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {-EHWPOISON, "-EHWPOISON"},   {-EDQUOT, "-EDQUOT"},
      {-ENOTRECOVERABLE, "-ENOTRECOVERABLE"}, {-EKEYREVOKED, "-EKEYREVOKED"},
      {-EXFULL, "-EXFULL"},         {-ERFKILL, "-ERFKILL"},
      {-ENOPARAM, "-ENOPARAM"},     {-EJUKEBOX, "-EJUKEBOX"},
      {-ERECALLCONFLICT, "-ERECALLCONFLICT"}, {-EOPENSTALE, "-EOPENSTALE"},
      {-ERESTART_RESTARTBLOCK, "-ERESTART_RESTARTBLOCK"},
      {-EAGAIN, "-EAGAIN"},         {-EDEADLK, "-EDEADLK"},
      {-520, "-520"},               {-531, "-531"},
  };
  for (const Case& c : cases) {
    // Leaves this row's message as the only line in the log.
    hk::log().clear();
    printk(KERN_INFO "%pe\n", ERR_PTR(c.err));
    ASSERT_EQ(hk::log().lines().size(), 1u);
    EXPECT_EQ(hk::log().lines()[0].text, std::string(c.text) + "\n");
  }
}

TEST_F(Core, SleepsAreRecordedAndAdvanceTheClock) {
  // Starting on a tick boundary makes the sums below exact; from the middle of a tick msleep()
  // would end at another offset.
  hk::clock().advance_jiffies(1);  // at the start of a tick
  unsigned long j0 = jiffies;
  uint64_t t0 = hk::clock().now_ns();
  usleep_range(1000, 2000);  // nothing else due: its upper bound
  EXPECT_EQ(hk::clock().now_ns() - t0, 2000000u);
  // A tick is 4 ms, so 20 ms is 5 jiffies. The sleep starts 2 ms into the first tick and ends on
  // the seventh boundary after t0: 7 * 4 = 28 ms, of which it took 26.
  msleep(20);  // 6 jiffies from the tick it starts in, one more on the wheel
  EXPECT_EQ(hk::clock().now_ns() - t0, 28000000u);
  // 5 + 2 = 7 jiffies, the same 28 ms counted in ticks.
  EXPECT_EQ(jiffies - j0, msecs_to_jiffies(20) + 2);
  ASSERT_EQ(hk::clock().sleeps().size(), 2u);
  EXPECT_EQ(hk::clock().sleeps()[0].kind, hk::Sleep::UsleepRange);
  // The requested bounds are recorded, not the time that actually passed.
  EXPECT_EQ(hk::clock().sleeps()[0].min_us, 1000u);
  EXPECT_EQ(hk::clock().sleeps()[0].max_us, 2000u);
  EXPECT_EQ(msecs_to_jiffies(1000), (unsigned long)HZ);
  // Rounded up to a whole tick: 1 ms must not turn into a wait of 0 jiffies.
  EXPECT_EQ(msecs_to_jiffies(1), 1ul);
}

}  // namespace
