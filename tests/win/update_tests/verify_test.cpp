// The download's checks on real executables: the PE shape, the version
// resource and, when the reference program is signed, its signer.
#include "update/install.h"

#include "common.h"
#include "platform/files.h"
#include "platform/win32/signature.h"
#include "platform/win32/version.h"
#include "update/pe.h"

namespace kavrimot::update {
namespace {

using test::fixture;
using test::signedFixture;

TEST(UpdateVerify, FileVersionReadsTheVersionResource) {
  versionNumber v;
  // An error converts to true when it holds one, so ASSERT_FALSE means the call succeeded. It
  // stops the test here because v is only filled on success.
  ASSERT_FALSE(fileVersion(fixture("fixture-104.exe"), v));
  EXPECT_EQ(formatVersion(v), "1.0.4");
  ASSERT_FALSE(fileVersion(fixture("fixture-103.exe"), v));
  EXPECT_EQ(formatVersion(v), "1.0.3");
  // Without a version resource: the system's error of the size query (1812).
  const error missing = fileVersion(fixture("fixture-noversion.exe"), v);
  EXPECT_EQ(missing.text(), "system (0x00000714)");
}

// verifyUpdate returns at the first check that fails, in the order file, headers, GUI shape,
// version, signer. Each row therefore names the earliest failing check: the i686 and DLL rows
// never get as far as their version.
TEST(UpdateVerify, OnlyAnX64GuiProgramOfTheAdvertisedNewerVersionPasses) {
  struct example {
    std::string file;
    std::string advertised;
    std::string expected;  // the error's text; empty for success
  };
  const std::string notGui = "expected an x64 Windows GUI executable";
  const std::string reference = fixture("fixture-103.exe");  // unsigned: the shape and version checks alone
  // The version must equal the advertised one and also be newer than runningVersion(), which comes
  // from the test's own build and not from reference. The rows need that build to be at least
  // 1.0.3 and below 1.0.4: 1.0.3 matches its advertised version yet is refused with the mismatch
  // text, while 1.0.4 passes.
  const example examples[] = {
      {"fixture-104.exe", "1.0.4", ""},
      {"fixture-104.exe", "v1.0.4", ""},
      {"fixture-104.exe", "1.0.5", "downloaded version [1 0 4] differs from advertised version 1.0.5"},
      {"fixture-104.exe", "not a version", "downloaded version [1 0 4] differs from advertised version not a version"},
      {"fixture-103.exe", "1.0.3", "downloaded version [1 0 3] differs from advertised version 1.0.3"},
      {"fixture-i686.exe", "1.0.4", notGui},
      {"fixture-dll.dll", "1.0.4", notGui},
      {"probe.exe", "1.0.4", notGui},
      {"fixture-noversion.exe", "1.0.4", "system (0x00000714)"},
  };
  for (const example& e : examples) {
    const error got = verifyUpdate(fixture(e.file), e.advertised, reference);
    EXPECT_EQ(got.text(), e.expected) << e.file << " " << e.advertised;
  }
  // The table compares only texts; these two lines check that the kinds callers test for survive,
  // the mismatch being wrapped in a longer message.
  EXPECT_TRUE(verifyUpdate(fixture("fixture-dll.dll"), "1.0.4", reference).is(errNotGuiExecutable));
  EXPECT_TRUE(verifyUpdate(fixture("fixture-104.exe"), "1.0.5", reference).is(errVersionMismatch));
}

TEST(UpdateVerify, AFileThatIsNoImageIsRefusedByTheReader) {
  test::tempDir dir;
  const std::string text = dir.file("download.exe");
  test::writeBytes(text, std::vector<uint8_t>(4096, 'x'));
  EXPECT_TRUE(verifyUpdate(text, "1.0.4", fixture("fixture-103.exe")).is(errNotPE));
  // Only the headers of a real program: the sections' data is missing.
  auto bytes = test::readBytes(fixture("fixture-104.exe"));
  // readPEHeaders is given the file's real size, now 1024, along with its first bytes, so intact
  // headers alone are not enough.
  bytes.resize(1024);
  test::writeBytes(text, bytes);
  EXPECT_TRUE(verifyUpdate(text, "1.0.4", fixture("fixture-103.exe")).is(errNotPE));
  // The file's status is read before its headers, so a missing file gives the system's error and
  // not errNotPE.
  EXPECT_TRUE(verifyUpdate(dir.file("missing.exe"), "1.0.4", fixture("fixture-103.exe")).is(platform::errSystem));
}

TEST(UpdateVerify, ASignedProgramAcceptsOnlyItsOwnSigner) {
  const std::string running = signedFixture("fixture-103-A.exe");
  ASSERT_TRUE(test::exists(running)) << "run through run.sh, which signs the fixtures";
  EXPECT_FALSE(verifyUpdate(signedFixture("fixture-104-A.exe"), "1.0.4", running));
  struct example {
    std::string file;
    error cause;
  };
  // These files must pass the shape and version checks, or they would fail before the signer is
  // compared and errUpdateSigner would not appear.
  const example refused[] = {
      {signedFixture("fixture-104-B.exe"), platform::errOtherSigner},
      {fixture("fixture-104.exe"), platform::errBadSignature},                // unsigned
      {signedFixture("fixture-104-A-tampered.exe"), platform::errBadSignature},
  };
  for (const example& e : refused) {
    const error got = verifyUpdate(e.file, "1.0.4", running);
    EXPECT_TRUE(got.is(errUpdateSigner)) << e.file << ": " << got.text();
    // verifyUpdate joins the signature error with errUpdateSigner, so one result answers to both
    // kinds.
    EXPECT_TRUE(got.is(e.cause)) << e.file << ": " << got.text();
  }
  // An unsigned running program (a development build) keeps the other checks alone.
  EXPECT_FALSE(verifyUpdate(signedFixture("fixture-104-B.exe"), "1.0.4", fixture("fixture-103.exe")));
  EXPECT_FALSE(verifyUpdate(fixture("fixture-104.exe"), "1.0.4", fixture("fixture-103.exe")));
}

TEST(UpdateVerify, SignatureStates) {
  platform::signerIdentity a, a2, b;
  ASSERT_FALSE(platform::embeddedSigner(signedFixture("fixture-103-A.exe"), a));
  ASSERT_FALSE(platform::embeddedSigner(signedFixture("fixture-104-A.exe"), a2));
  ASSERT_FALSE(platform::embeddedSigner(signedFixture("fixture-104-B.exe"), b));
  // Two empty identities could also compare equal, so the key must be present for the next
  // comparison to prove anything.
  EXPECT_FALSE(a.publicKey.empty());
  EXPECT_EQ(a, a2);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(platform::embeddedSigner(fixture("fixture-104.exe"), b).is(platform::errNotSigned));
  // verifySignature takes no reference: B's signature is valid in itself, and only the comparison
  // with A's program refuses it.
  EXPECT_FALSE(platform::verifySignature(signedFixture("fixture-104-B.exe")));
  EXPECT_EQ(platform::verifySignature(fixture("fixture-104.exe")).text(), "invalid signature (0x800B0100)");
  EXPECT_EQ(platform::verifySignature(signedFixture("fixture-104-A-tampered.exe")).text(),
            "invalid signature (0x80096010)");
}

}  // namespace
}  // namespace kavrimot::update
