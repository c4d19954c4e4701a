// Authenticode: whether a file carries an embedded signature, whether that
// signature is valid (WinVerifyTrust, WINTRUST_ACTION_GENERIC_VERIFY_V2), and
// the public key of its signer's certificate (CryptQueryObject and
// CryptMsgGetParam), through wintrust.dll and crypt32.dll.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace kavrimot::platform {

extern const error errNotSigned;      // no embedded signature
extern const error errBadSignature;   // WinVerifyTrust refused it (wrapped with its code)
extern const error errOtherSigner;    // valid, but not from the expected signer

struct signerIdentity {
  std::string algorithm;            // the key's algorithm, an OID
  std::vector<uint8_t> publicKey;   // the subject public key bits
  bool operator==(const signerIdentity&) const = default;
};

// The signer of the file's embedded signature, without judging whether it
// is valid. errNotSigned when there is none.
error embeddedSigner(const std::string& path, signerIdentity& signer);

// WinVerifyTrust on the file; null when the signature is valid.
error verifySignature(const std::string& path);

// Null when reference carries no signature (nothing to compare with), or
// when candidate's signature is valid and its signer has the same public key
// as reference's.
error checkSameSigner(const std::string& reference, const std::string& candidate);

}  // namespace kavrimot::platform
