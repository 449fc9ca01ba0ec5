// The layer's ALSA SoC core: component and DAI registration, its managed
// form, and a card opening and closing substreams, driven directly.
#include <gmock/gmock.h>
#include <hk/hk.h>
#include <hk/pm.h>
#include <hk/sound.h>

#include <string>
#include <vector>

extern "C" {
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/platform_device.h>
#include <linux/pm_runtime.h>
#include <sound/pcm.h>
#include <sound/soc.h>
}

namespace {

using ::testing::ElementsAre;

// What the DAI operations saw, in order.
std::vector<std::string> calls;
int startup_result;

int record_startup(struct snd_pcm_substream* sub, struct snd_soc_dai* dai) {
  calls.push_back("startup " + std::string(dai->name) + " " + std::to_string(sub->stream));
  return startup_result;
}

void record_shutdown(struct snd_pcm_substream* sub, struct snd_soc_dai* dai) {
  calls.push_back("shutdown " + std::string(dai->name) + " " + std::to_string(sub->stream));
}

const struct snd_soc_dai_ops recording_ops = {record_startup, record_shutdown};

snd_soc_pcm_stream capture_stream() {
  snd_soc_pcm_stream s{};
  s.stream_name = "Capture";
  s.formats = SNDRV_PCM_FMTBIT_S16_LE | SNDRV_PCM_FMTBIT_S24_LE;
  s.rates = SNDRV_PCM_RATE_48000;
  s.channels_min = 2;
  s.channels_max = 8;
  return s;
}

snd_soc_dai_driver dai_driver(const char* name, unsigned id = 0) {
  snd_soc_dai_driver d{};
  d.name = name;
  d.id = id;
  d.ops = &recording_ops;
  d.capture = capture_stream();
  return d;
}

// Platform devices bound to a driver named "hk-sound" that does nothing:
// the ASoC core names components after the device and its driver.
class Sound : public hk::KernelTest {
 protected:
  void SetUp() override {
    hk::KernelTest::SetUp();
    calls.clear();
    startup_result = 0;
    drv_.driver.name = "hk-sound";
    drv_.probe = [](struct platform_device*) { return 0; };
    ASSERT_EQ(__platform_driver_register(&drv_, nullptr), 0);
  }
  void TearDown() override {
    for (auto* p : devices_)
      platform_device_unregister(p);
    platform_driver_unregister(&drv_);
    hk::KernelTest::TearDown();
  }

  // A bound device; `name` empty: "hk-sound.<id>" as the platform bus names it.
  struct device* add(int id, const std::string& name = {}) {
    struct platform_device* p = platform_device_alloc("hk-sound", id);
    if (!name.empty())
      dev_set_name(&p->dev, "%s", name.c_str());
    EXPECT_EQ(platform_device_add(p), 0);
    devices_.push_back(p);
    EXPECT_TRUE(hk::bound(&p->dev));
    return &p->dev;
  }

  static std::vector<std::string> component_names() {
    std::vector<std::string> out;
    for (const auto& c : hk::soc_components())
      out.push_back(c.name);
    return out;
  }

  struct platform_driver drv_ = {};
  std::vector<struct platform_device*> devices_;
  const struct snd_soc_component_driver plain_ = {};
};

// fmt_single_name: the component's name and id from the device's name.
TEST_F(Sound, ComponentsAreNamedAfterTheirDevice) {
  struct Case {
    int pdev_id;
    std::string dev_name;
    std::string name;
    int id;
  } cases[] = {
      {3, "", "hk-sound.3", 3},                          // "<driver>.<id>"
      {4, "hk-sound.-1", "hk-sound", -1},                // ".-1" is dropped
      {5, "1-0050", "hk-sound.1-0050", (1 << 16) + 0x50},  // I2C "bus-addr"
      {6, "40000000.codec", "40000000.codec", 0},        // anything else
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct device* dev = add(c.pdev_id, c.dev_name);
    snd_soc_dai_driver dai = dai_driver("one");
    ASSERT_EQ(snd_soc_register_component(dev, &plain_, &dai, 1), 0);
    auto comps = hk::soc_components();
    ASSERT_FALSE(comps.empty());
    EXPECT_EQ(comps.front().name, c.name);
    EXPECT_EQ(comps.front().id, c.id);
    EXPECT_EQ(comps.front().dev, dev);
    EXPECT_EQ(snd_soc_lookup_component(dev, nullptr), comps.front().component);
    snd_soc_unregister_component(dev);
    EXPECT_EQ(snd_soc_lookup_component(dev, nullptr), nullptr);
  }
  EXPECT_TRUE(hk::soc_components().empty());
}

// snd_soc_register_dai: a lone DAI with legacy naming takes the device's
// name unless its driver gives both a name and an id; otherwise the DAIs
// keep their own names, with their own id or their position.
TEST_F(Sound, DaisAreNamedByTheLegacyOrTheMultipleRule) {
  struct device* dev = add(1);
  struct Case {
    std::string what;
    std::vector<std::pair<const char*, unsigned>> dais;  // name, id
    bool non_legacy;
    std::vector<std::pair<std::string, int>> expect;     // name, id
  } cases[] = {
      {"lone, id 0", {{"one", 0}}, false, {{"hk-sound.1", 1}}},
      {"lone, no name", {{nullptr, 7}}, false, {{"hk-sound.1", 1}}},
      {"lone, name and id", {{"one", 7}}, false, {{"one", 7}}},
      {"lone, non-legacy", {{"one", 0}}, true, {{"one", 0}}},
      {"two", {{"a", 0}, {"b", 0}}, false, {{"a", 0}, {"b", 1}}},
      {"two, own ids", {{"a", 5}, {"b", 9}}, false, {{"a", 5}, {"b", 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<snd_soc_dai_driver> drivers;
    for (auto [name, id] : c.dais)
      drivers.push_back(dai_driver(name, id));
    snd_soc_component_driver cd{};
    cd.non_legacy_dai_naming = c.non_legacy;
    ASSERT_EQ(snd_soc_register_component(dev, &cd, drivers.data(),
                                         static_cast<int>(drivers.size())),
              0);
    auto comps = hk::soc_components();
    ASSERT_EQ(comps.size(), 1u);
    std::vector<std::pair<std::string, int>> got;
    for (const auto& d : comps[0].dais) {
      got.emplace_back(d.name, d.id);
      EXPECT_EQ(d.dai->component, comps[0].component);
      EXPECT_EQ(d.dai->dev, dev);
    }
    EXPECT_EQ(got, c.expect);
    EXPECT_EQ(comps[0].component->num_dai, static_cast<int>(c.expect.size()));
    snd_soc_unregister_component(dev);
  }
}

TEST_F(Sound, SeveralDaisNeedNames) {
  struct device* dev = add(1);
  snd_soc_dai_driver d[2] = {dai_driver("a"), dai_driver(nullptr)};
  EXPECT_EQ(snd_soc_register_component(dev, &plain_, d, 2), -ENOMEM);
  EXPECT_TRUE(hk::log().contains(
      LOGLEVEL_ERR, "ASoC: error - multiple DAI hk-sound.1 registered with no name\n"));
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_ERR, "ASoC: Failed to register DAIs: -12\n"));
  EXPECT_TRUE(hk::soc_components().empty());
  EXPECT_EQ(hk::find_soc_dai("a"), nullptr);
}

// convert_endianness_formats: only for drivers that ask for it.
TEST_F(Sound, EndiannessAddsTheOtherByteOrder) {
  struct device* dev = add(1);
  for (bool endianness : {false, true}) {
    SCOPED_TRACE(endianness);
    snd_soc_component_driver cd{};
    cd.endianness = endianness;
    snd_soc_dai_driver d = dai_driver("one");
    d.playback = capture_stream();
    d.playback.formats = SNDRV_PCM_FMTBIT_S32_BE;
    ASSERT_EQ(snd_soc_register_component(dev, &cd, &d, 1), 0);
    u64 le = SNDRV_PCM_FMTBIT_S16_LE | SNDRV_PCM_FMTBIT_S24_LE;
    u64 both = le | SNDRV_PCM_FMTBIT_S16_BE | SNDRV_PCM_FMTBIT_S24_BE;
    EXPECT_EQ(d.capture.formats, endianness ? both : le);
    EXPECT_EQ(d.playback.formats,
              endianness ? SNDRV_PCM_FMTBIT_S32_LE | SNDRV_PCM_FMTBIT_S32_BE
                         : SNDRV_PCM_FMTBIT_S32_BE);
    snd_soc_unregister_component(dev);
  }
}

// Every allocation of a registration can fail; nothing is listed then, and
// what was allocated is device-managed.
TEST_F(Sound, EveryAllocationFailureRegistersNothing) {
  struct device* dev = add(1);
  snd_soc_dai_driver d[2] = {dai_driver("a"), dai_driver("b")};
  bool name_failed = false;
  auto runs = hk::for_each_fault(
      [&] {
        hk::log().clear();
        int ret = snd_soc_register_component(dev, &plain_, d, 2);
        if (hk::faults().injected().empty()) {
          EXPECT_EQ(ret, 0);
          EXPECT_EQ(component_names(), std::vector<std::string>{"hk-sound.1"});
          snd_soc_unregister_component(dev);
          return;
        }
        EXPECT_EQ(ret, -ENOMEM);
        EXPECT_TRUE(hk::soc_components().empty());
        if (hk::log().contains(LOGLEVEL_ERR, "ASoC: Failed to allocate name\n"))
          name_failed = true;
      },
      {"alloc"});
  // The component, its name, two DAIs and their names.
  EXPECT_EQ(runs.size(), 6u);
  EXPECT_TRUE(name_failed);
}

// snd_soc_unregister_component takes every component of the device; the
// by-driver form only the one whose driver has that name.
TEST_F(Sound, UnregisterByDeviceOrByDriver) {
  struct device* dev = add(1);
  struct device* other = add(2);
  snd_soc_component_driver a{}, b{};
  a.name = "comp-a";
  b.name = "comp-b";
  snd_soc_dai_driver da = dai_driver("da", 1), db = dai_driver("db", 2), dc = dai_driver("dc", 3);
  ASSERT_EQ(snd_soc_register_component(dev, &a, &da, 1), 0);
  ASSERT_EQ(snd_soc_register_component(dev, &b, &db, 1), 0);
  ASSERT_EQ(snd_soc_register_component(other, &a, &dc, 1), 0);
  EXPECT_EQ(component_names(),
            (std::vector<std::string>{"hk-sound.2", "hk-sound.1", "hk-sound.1"}));

  EXPECT_EQ(snd_soc_lookup_component(dev, "comp-b")->driver, &b);
  EXPECT_EQ(snd_soc_lookup_component(dev, "comp-c"), nullptr);
  snd_soc_unregister_component_by_driver(dev, &b);
  EXPECT_EQ(hk::find_soc_dai("db"), nullptr);
  EXPECT_NE(hk::find_soc_dai("da"), nullptr);
  snd_soc_unregister_component_by_driver(dev, nullptr);  // nothing to do
  EXPECT_EQ(hk::soc_components().size(), 2u);

  snd_soc_unregister_component(dev);
  EXPECT_EQ(component_names(), std::vector<std::string>{"hk-sound.2"});
  snd_soc_unregister_component(other);
  EXPECT_TRUE(hk::soc_components().empty());
}

// devm_snd_soc_register_component: the release record is taken first and
// added after the component's memory, so it goes first at unbind.
TEST_F(Sound, ManagedRegistrationGoesWithTheDevice) {
  struct device* dev = add(1);
  snd_soc_component_driver cd{};
  cd.name = "managed";
  snd_soc_dai_driver d = dai_driver("one");

  hk::faults().fail("alloc", 1);
  EXPECT_EQ(devm_snd_soc_register_component(dev, &cd, &d, 1), -ENOMEM);
  EXPECT_TRUE(hk::soc_components().empty());
  EXPECT_EQ(hk::devres(dev), std::vector<std::string>{});
  hk::faults().clear();

  ASSERT_EQ(devm_snd_soc_register_component(dev, &cd, &d, 1), 0);
  EXPECT_EQ(hk::devres(dev).back(), "devm_snd_soc_register_component");
  EXPECT_EQ(hk::soc_components().size(), 1u);
  hk::clear_devres_release_log();
  platform_device_unregister(devices_.back());
  devices_.pop_back();
  EXPECT_TRUE(hk::soc_components().empty());
  ASSERT_FALSE(hk::devres_release_log().empty());
  EXPECT_EQ(hk::devres_release_log().front(), "hk-sound.1: devm_snd_soc_register_component");
}

// snd_soc_find_dai: by the DAI's name or its driver's, within a component
// when the link names one.
TEST_F(Sound, CardsFindDaisByTheirOrTheirDriversName) {
  struct device* dev = add(1);
  struct device* other = add(2);
  snd_soc_dai_driver d1 = dai_driver("shared"), d2 = dai_driver("shared");
  ASSERT_EQ(snd_soc_register_component(dev, &plain_, &d1, 1), 0);
  ASSERT_EQ(snd_soc_register_component(other, &plain_, &d2, 1), 0);
  // Both DAIs are named after their devices; their drivers say "shared".
  EXPECT_EQ(hk::find_soc_dai("shared")->dev, other);  // newest first
  EXPECT_EQ(hk::find_soc_dai("shared", "hk-sound.1")->dev, dev);
  EXPECT_EQ(hk::find_soc_dai("hk-sound.1")->dev, dev);
  EXPECT_EQ(hk::find_soc_dai("", "hk-sound.1")->dev, dev);  // any DAI of it
  EXPECT_EQ(hk::find_soc_dai("shared", "hk-sound.9"), nullptr);
  EXPECT_EQ(hk::find_soc_dai("none"), nullptr);
  snd_soc_unregister_component(dev);
  snd_soc_unregister_component(other);
}

// A card waits for its DAI, goes when its component goes (closing what is
// open) and comes back with it.
TEST_F(Sound, CardsBindToTheirDaiAndFollowItsComponent) {
  struct device* dev = add(1);
  snd_soc_dai_driver d = dai_driver("rx");
  hk::SocCard card("rx");
  EXPECT_EQ(card.register_card(), -EPROBE_DEFER);
  EXPECT_TRUE(hk::log().contains(LOGLEVEL_INFO, "ASoC: CODEC DAI rx not registered\n"));
  EXPECT_FALSE(card.bound());

  ASSERT_EQ(snd_soc_register_component(dev, &plain_, &d, 1), 0);
  EXPECT_FALSE(card.bound());  // a failed registration does not wait
  ASSERT_EQ(card.register_card(), 0);
  EXPECT_TRUE(card.bound());
  EXPECT_EQ(card.dai(), hk::find_soc_dai("rx"));
  EXPECT_NE(card.dai()->component->card, nullptr);

  ASSERT_EQ(card.open(), 0);
  snd_soc_unregister_component(dev);
  EXPECT_FALSE(card.bound());
  EXPECT_FALSE(card.is_open());
  EXPECT_THAT(calls, ElementsAre("startup hk-sound.1 1", "shutdown hk-sound.1 1"));

  ASSERT_EQ(snd_soc_register_component(dev, &plain_, &d, 1), 0);
  EXPECT_TRUE(card.bound());
  card.unregister_card();
  EXPECT_FALSE(card.bound());
  EXPECT_EQ(snd_soc_lookup_component(dev, nullptr)->card, nullptr);
  snd_soc_unregister_component(dev);
  // Unregistered: a new component no longer binds it.
  ASSERT_EQ(snd_soc_register_component(dev, &plain_, &d, 1), 0);
  EXPECT_FALSE(card.bound());
  snd_soc_unregister_component(dev);
}

// The bound hook runs in the binding thread after each bind: in
// register_card, and inside the component registration that binds a
// waiting card again, before snd_soc_register_component returns, where
// the card can already be opened.
TEST_F(Sound, ABoundCardCanBeOpenedBeforeTheRegistrationReturns) {
  struct device* dev = add(1);
  snd_soc_dai_driver d = dai_driver("rx");
  ASSERT_EQ(snd_soc_register_component(dev, &plain_, &d, 1), 0);
  hk::SocCard card("rx");
  std::vector<std::string> seen;
  card.on_bound([&] {
    seen.push_back("bound " + std::to_string(card.open()));
  });
  ASSERT_EQ(card.register_card(), 0);
  EXPECT_THAT(seen, ElementsAre("bound 0"));
  EXPECT_TRUE(card.is_open());
  snd_soc_unregister_component(dev);  // closes it; the card waits
  EXPECT_FALSE(card.bound());
  EXPECT_EQ(seen.size(), 1u);
  ASSERT_EQ(snd_soc_register_component(dev, &plain_, &d, 1), 0);
  EXPECT_THAT(seen, ElementsAre("bound 0", "bound 0"));
  EXPECT_THAT(calls, ElementsAre("startup hk-sound.1 1", "shutdown hk-sound.1 1",
                                 "startup hk-sound.1 1"));
  card.close();
  snd_soc_unregister_component(dev);
}

// soc_pcm_open and soc_pcm_close: startup, activation and shutdown.
TEST_F(Sound, OpenAndCloseRunStartupAndShutdown) {
  struct device* dev = add(1);
  snd_soc_dai_driver d = dai_driver("rx");
  ASSERT_EQ(snd_soc_register_component(dev, &plain_, &d, 1), 0);
  hk::SocCard card("rx");
  ASSERT_EQ(card.register_card(), 0);
  snd_soc_dai* dai = card.dai();

  // No playback stream: the card's PCM has no such substream.
  EXPECT_EQ(card.open(SNDRV_PCM_STREAM_PLAYBACK), -ENODEV);
  EXPECT_TRUE(calls.empty());

  ASSERT_EQ(card.open(), 0);
  EXPECT_EQ(card.open(), -EBUSY);
  EXPECT_EQ(card.substream()->stream, SNDRV_PCM_STREAM_CAPTURE);
  EXPECT_EQ(dai->stream_active[SNDRV_PCM_STREAM_CAPTURE], 1u);
  EXPECT_EQ(snd_soc_dai_active(dai), 1);
  EXPECT_EQ(snd_soc_component_active(dai->component), 1u);
  EXPECT_EQ(dai->mark_startup, card.substream());
  card.close();
  EXPECT_EQ(snd_soc_dai_active(dai), 0);
  EXPECT_EQ(snd_soc_component_active(dai->component), 0u);
  EXPECT_EQ(dai->mark_startup, nullptr);
  EXPECT_THAT(calls, ElementsAre("startup hk-sound.1 1", "shutdown hk-sound.1 1"));
  card.unregister_card();
  snd_soc_unregister_component(dev);
}

// soc-pcm.c soc_pcm_open(): snd_soc_pcm_component_pm_runtime_get()
// resumes the component's device before any startup, and the close (or a
// failed open's rollback) gives the reference back, so the device can
// suspend afterwards; a resume that fails fails the open before the
// startup, logged; a device without runtime PM (-EACCES) opens as before.
int pm_resume_result;

int record_runtime_resume(struct device*) {
  calls.push_back("runtime resume");
  return pm_resume_result;
}

int record_runtime_suspend(struct device*) {
  calls.push_back("runtime suspend");
  return 0;
}

TEST_F(Sound, OpenRuntimeResumesTheComponentsDevice) {
  struct dev_pm_ops pm = {};
  pm.runtime_resume = record_runtime_resume;
  pm.runtime_suspend = record_runtime_suspend;
  drv_.driver.pm = &pm;
  struct Case {
    const char* what;
    bool runtime_pm;
    int resume_result, startup, open_result;
    std::vector<std::string> opened, closed;  // closed: after close and the PM queue
  } cases[] = {
      {"resumed around the stream", true, 0, 0, 0,
       {"runtime resume", "startup hk-sound.1 1"}, {"shutdown hk-sound.1 1", "runtime suspend"}},
      {"a failed resume", true, -EIO, 0, -EIO, {"runtime resume"}, {}},
      {"a failed startup", true, 0, -EINVAL, -EINVAL,
       {"runtime resume", "startup hk-sound.1 1", "runtime suspend"}, {}},
      {"no runtime PM", false, 0, 0, 0, {"startup hk-sound.1 1"}, {"shutdown hk-sound.1 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct device* dev = add(1);
    if (c.runtime_pm) pm_runtime_enable(dev);
    snd_soc_dai_driver d = dai_driver("rx");
    ASSERT_EQ(snd_soc_register_component(dev, &plain_, &d, 1), 0);
    hk::SocCard card("rx");
    ASSERT_EQ(card.register_card(), 0);
    calls.clear();
    hk::log().clear();
    pm_resume_result = c.resume_result;
    startup_result = c.startup;
    EXPECT_EQ(card.open(), c.open_result);
    hk::run_pending();
    EXPECT_EQ(calls, c.opened);
    EXPECT_EQ(hk::log().contains(LOGLEVEL_ERR,
                                 "ASoC: error at snd_soc_pcm_component_pm_runtime_get on hk-sound.1: -5\n",
                                 "hk-sound.1"),
              c.resume_result != 0);
    // The open substream holds the reference (also without runtime PM).
    EXPECT_EQ(hk::pm_runtime_usage(dev), c.open_result == 0 ? 1 : 0);
    calls.clear();
    if (c.open_result == 0) {
      card.close();
      hk::run_pending();
    }
    EXPECT_EQ(calls, c.closed);
    EXPECT_EQ(hk::pm_runtime_usage(dev), 0);
    card.unregister_card();
    snd_soc_unregister_component(dev);
    if (c.runtime_pm) {
      pm_runtime_disable(dev);
      pm_runtime_set_suspended(dev);
    }
    platform_device_unregister(devices_.back());
    devices_.pop_back();
  }
  drv_.driver.pm = nullptr;
}

// A failed startup is rolled back without its shutdown (the DAI is not
// marked); errors other than -EPROBE_DEFER and -ENOTSUPP are logged.
TEST_F(Sound, AFailedStartupIsNotShutDown) {
  struct device* dev = add(1);
  snd_soc_dai_driver d = dai_driver("rx");
  ASSERT_EQ(snd_soc_register_component(dev, &plain_, &d, 1), 0);
  hk::SocCard card("rx");
  ASSERT_EQ(card.register_card(), 0);
  struct Case {
    int error;
    bool logged;
  } cases[] = {{-EIO, true}, {-EPROBE_DEFER, false}, {-ENOTSUPP, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    calls.clear();
    hk::log().clear();
    startup_result = c.error;
    EXPECT_EQ(card.open(), c.error);
    EXPECT_THAT(calls, ElementsAre("startup hk-sound.1 1"));
    EXPECT_FALSE(card.is_open());
    EXPECT_EQ(snd_soc_dai_active(card.dai()), 0);
    EXPECT_EQ(hk::log().contains(LOGLEVEL_ERR, "ASoC: error at snd_soc_dai_startup on hk-sound.1: " +
                                                   std::to_string(c.error) + "\n"),
              c.logged);
  }
  card.unregister_card();
  snd_soc_unregister_component(dev);
}

// soc_pcm_init_runtime_hw finds nothing to agree on: the open fails after
// startup, which is then shut down.
TEST_F(Sound, AStreamWithNothingToOfferFailsAfterStartup) {
  struct device* dev = add(1);
  struct Case {
    std::string what;
    void (*spoil)(snd_soc_pcm_stream*);
  } cases[] = {
      {"rates", [](snd_soc_pcm_stream* s) { s->rates = 0; }},
      {"formats", [](snd_soc_pcm_stream* s) { s->formats = 0; }},
      {"channels", [](snd_soc_pcm_stream* s) { s->channels_max = 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    snd_soc_dai_driver d = dai_driver("rx");
    c.spoil(&d.capture);
    ASSERT_EQ(snd_soc_register_component(dev, &plain_, &d, 1), 0);
    hk::SocCard card("rx");
    ASSERT_EQ(card.register_card(), 0);
    EXPECT_EQ(card.open(), -EINVAL);
    EXPECT_TRUE(hk::log().contains(
        LOGLEVEL_ERR, "ASoC: hk-sound.1 <-> snd-soc-dummy-dai No matching " + c.what + "\n"));
    EXPECT_THAT(calls, ElementsAre("startup hk-sound.1 1", "shutdown hk-sound.1 1"));
    EXPECT_FALSE(card.is_open());
    card.unregister_card();
    snd_soc_unregister_component(dev);
  }
}

TEST_F(Sound, RegisteredComponentsCountAsHeld) {
  struct device* dev = add(1);
  snd_soc_dai_driver d = dai_driver("rx");
  auto before = hk::live().counts["ASoC components"];
  ASSERT_EQ(snd_soc_register_component(dev, &plain_, &d, 1), 0);
  EXPECT_EQ(hk::live().counts["ASoC components"], before + 1);
  snd_soc_unregister_component(dev);
  EXPECT_EQ(hk::live().counts["ASoC components"], before);
}

}  // namespace
