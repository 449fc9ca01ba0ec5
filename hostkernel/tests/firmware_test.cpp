// The firmware loader: what a driver gets for a provided, a missing and an
// empty file, with and without the warning, and when an allocation fails.
#include <hk/hk.h>

extern "C" {
#include <linux/errno.h>
#include <linux/firmware.h>
#include <linux/printk.h>
}

namespace {

class FirmwareTest : public hk::KernelTest {};

constexpr const char* kName = "vendor/blob.bin";

using Request = int (*)(const struct firmware**, const char*, struct device*);

// One entry point and whether a failed request through it must log the "Direct firmware load"
// warning.
struct Case {
  const char* what;
  Request request;
  bool warns;
};

// The three share one signature, so a test can loop over them; only the first is expected to warn.
const Case kCases[] = {
    {"request_firmware", request_firmware, true},
    {"firmware_request_nowarn", firmware_request_nowarn, false},
    {"request_firmware_direct", request_firmware_direct, false},
};

TEST_F(FirmwareTest, ProvidedFileComesBackWholeAndIsReleased) {
  // The 0 before the last byte would expose a copy that stops at a NUL.
  const std::vector<uint8_t> bytes = {1, 2, 3, 0, 0xff};
  hk::provide_firmware(kName, bytes);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const struct firmware* fw = nullptr;
    ASSERT_EQ(c.request(&fw, kName, nullptr), 0);
    ASSERT_NE(fw, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(fw->data, fw->data + fw->size), bytes);
    // Checked in each round, so an image that is not released shows under the entry point that
    // leaked it.
    EXPECT_EQ(hk::live().counts.at("firmware images"), 1u);
    release_firmware(fw);
    EXPECT_EQ(hk::live().counts.at("firmware images"), 0u);
  }
  EXPECT_EQ(hk::firmware_requests().size(), 3u);
}

TEST_F(FirmwareTest, MissingAndEmptyFilesFailWithTheirErrors) {
  // Provided but without bytes: the name is found, so the error is -EINVAL and not -ENOENT.
  hk::provide_firmware("empty.bin", {});
  struct Failure {
    const char* name;
    int error;
  };
  const Failure failures[] = {{kName, -ENOENT}, {"empty.bin", -EINVAL}};
  for (const auto& c : kCases) {
    for (const auto& f : failures) {
      SCOPED_TRACE(std::string(c.what) + " " + f.name);
      // Both names are requested through each entry point, so a warning left from
      // request_firmware() would be counted against the two quiet ones.
      hk::log().clear();
      // A non-null junk value, never dereferenced: the null check after the call passes only if
      // the failing request itself stores null.
      const struct firmware* fw = reinterpret_cast<const struct firmware*>(1);
      EXPECT_EQ(c.request(&fw, f.name, nullptr), f.error);
      EXPECT_EQ(fw, nullptr);
      std::string msg = std::string("Direct firmware load for ") + f.name +
                        " failed with error " + std::to_string(f.error) + "\n";
      EXPECT_EQ(hk::log().count(msg), c.warns ? 1u : 0u) << hk::log().dump();
    }
  }
}

// main.c fw_get_filesystem_firmware(): every directory of the search path
// (fw_path[], for the release) is tried in order; a failed read logs
// "loading %s failed with error %d" at debug level with the path and the
// next is tried (an empty file too, whose read is -EINVAL); a file read
// logs "firmware: direct-loading firmware %s". Then request_firmware()'s
// warning for a failure.
TEST_F(FirmwareTest, EachDirectoryOfTheSearchPathIsTriedAndLogged) {
  hk::provide_firmware(kName, {1});
  hk::provide_firmware("empty.bin", {});
  // In search order. The expected log is built from the index, so reordering these breaks the
  // test.
  const std::string dirs[] = {"/lib/firmware/updates/5.10.0", "/lib/firmware/updates",
                              "/lib/firmware/5.10.0", "/lib/firmware"};
  struct Case {
    const char* name;
    int result;
  } cases[] = {{kName, 0}, {"missing.bin", -ENOENT}, {"empty.bin", -EINVAL}};
  // The per-directory lines are logged at debug level and have to be in the log for the
  // comparison.
  hk::log().keep_debug(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hk::log().clear();
    const struct firmware* fw = nullptr;
    EXPECT_EQ(request_firmware(&fw, c.name, nullptr), c.result);
    // Also reached after a failed request, with a null pointer, which release_firmware() accepts.
    release_firmware(fw);
    std::vector<std::pair<int, std::string>> want;
    // The first three directories hold none of the files, so each logs -2 (-ENOENT) even for a
    // file that is found in the end. The last directory decides: for empty.bin the log is three
    // lines with -2, then /lib/firmware/empty.bin with -22, then the warning with -22.
    for (int i = 0; i < 3; i++)
      want.emplace_back(LOGLEVEL_DEBUG, "loading " + dirs[i] + "/" + c.name + " failed with error -2\n");
    if (c.result == 0) {
      want.emplace_back(LOGLEVEL_INFO, std::string("firmware: direct-loading firmware ") + c.name + "\n");
    } else {
      want.emplace_back(LOGLEVEL_DEBUG, "loading " + dirs[3] + "/" + c.name + " failed with error " +
                                            std::to_string(c.result) + "\n");
      want.emplace_back(LOGLEVEL_WARNING, std::string("Direct firmware load for ") + c.name +
                                              " failed with error " + std::to_string(c.result) + "\n");
    }
    std::vector<std::pair<int, std::string>> got;
    // The whole log is compared, level and order included, so an extra line fails as well as a
    // missing one.
    for (const auto& l : hk::log().lines()) got.emplace_back(l.level, l.text);
    EXPECT_EQ(got, want) << hk::log().dump();
  }
  hk::log().keep_debug(false);
}

TEST_F(FirmwareTest, WithheldFileIsMissingAgain) {
  hk::provide_firmware(kName, {7});
  hk::withhold_firmware(kName);
  const struct firmware* fw = nullptr;
  EXPECT_EQ(request_firmware(&fw, kName, nullptr), -ENOENT);
  EXPECT_EQ(fw, nullptr);
}

// Bad arguments are turned down before the request is recorded, hence the empty request list at
// the end.
TEST_F(FirmwareTest, NoResultPointerOrNoNameIsInvalid) {
  const struct firmware* fw = nullptr;
  EXPECT_EQ(request_firmware(nullptr, kName, nullptr), -EINVAL);
  EXPECT_EQ(request_firmware(&fw, nullptr, nullptr), -EINVAL);
  EXPECT_EQ(request_firmware(&fw, "", nullptr), -EINVAL);
  EXPECT_EQ(fw, nullptr);
  EXPECT_TRUE(hk::firmware_requests().empty());
}

TEST_F(FirmwareTest, FailedAllocationsLeaveNothing) {
  hk::provide_firmware(kName, {1, 2});
  // Fails the first allocation, then the second. In the second round the first one has already
  // succeeded, so the zero image count shows that it was undone.
  for (int nth = 1; nth <= 2; nth++) {
    SCOPED_TRACE(nth);
    hk::faults().fail("firmware", nth);
    const struct firmware* fw = nullptr;
    EXPECT_EQ(request_firmware(&fw, kName, nullptr), -ENOMEM);
    EXPECT_EQ(fw, nullptr);
    EXPECT_EQ(hk::live().counts.at("firmware images"), 0u);
    hk::faults().clear();
  }
}

TEST_F(FirmwareTest, ReleaseOfNothingIsAllowed) {
  release_firmware(nullptr);
  EXPECT_EQ(hk::live().counts.at("firmware images"), 0u);
}

}  // namespace
