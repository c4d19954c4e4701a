/*
 * Reads the signer's public key out of a signed executable, has WinVerifyTrust judge the
 * signature, and combines the two to decide whether two files share a signer. The Windows
 * functions are looked up by name on first use and kept in function-local statics, so a missing
 * one is reported as ERROR_PROC_NOT_FOUND by the functions that need it. Stores, messages and
 * certificates are held by scoped owners, so early returns release them.
 */
#include "platform/win32/signature.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "platform/files.h"
#include "platform/win32/dll.h"
#include "platform/win32/owner.h"
#include "platform/win32/wide.h"

namespace kavrimot::platform {

const error errNotSigned = error::kind("no signature");
const error errBadSignature = error::kind("invalid signature");
const error errOtherSigner = error::kind("signed by another publisher");

namespace {

template <typename F>
F* crypt32(const char* name) {
  return systemFunction<F>(L"crypt32.dll", name);
}

// Traits for the scoped owner, as are the two structs after it; they differ in the handle type and
// the closing function.
struct storeTraits {
  using type = HCERTSTORE;
  static type none() { return nullptr; }
  static bool valid(type h) { return h != nullptr; }
  static void release(type h) {
    static auto* close = crypt32<decltype(CertCloseStore)>("CertCloseStore");
    if (close) close(h, 0);
  }
};

struct messageTraits {
  using type = HCRYPTMSG;
  static type none() { return nullptr; }
  static bool valid(type h) { return h != nullptr; }
  static void release(type h) {
    static auto* close = crypt32<decltype(CryptMsgClose)>("CryptMsgClose");
    if (close) close(h);
  }
};

struct certificateTraits {
  using type = PCCERT_CONTEXT;
  static type none() { return nullptr; }
  static bool valid(type h) { return h != nullptr; }
  static void release(type h) {
    static auto* free = crypt32<decltype(CertFreeCertificateContext)>("CertFreeCertificateContext");
    if (free) free(h);
  }
};

error unavailable() { return wrapCode(errSystem, ERROR_PROC_NOT_FOUND); }

}  // namespace

error embeddedSigner(const std::string& path, signerIdentity& signer) {
  static auto* queryObject = crypt32<decltype(CryptQueryObject)>("CryptQueryObject");
  static auto* getParam = crypt32<decltype(CryptMsgGetParam)>("CryptMsgGetParam");
  static auto* findCertificate = crypt32<decltype(CertFindCertificateInStore)>("CertFindCertificateInStore");
  if (!queryObject || !getParam || !findCertificate) return unavailable();
  const auto file = wide(longPath(path));
  if (!file) return wrapCode(errSystem, ERROR_INVALID_NAME);

  DWORD encoding = 0, contentType = 0, formatType = 0;
  scoped<storeTraits> store;
  scoped<messageTraits> message;
  // Fills both owners through put(): the store holds the certificates embedded in the file, the
  // message the signed data that names the signer.
  if (!queryObject(CERT_QUERY_OBJECT_FILE, file->c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                   CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, store.put(),
                   message.put(), nullptr))
    return errNotSigned;

  DWORD size = 0;
  // The first call passes no buffer and only learns the size; the structure is followed by the
  // data it points to, so the size exceeds the bare struct.
  if (!getParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size < sizeof(CMSG_SIGNER_INFO))
    return errNotSigned;
  std::vector<unsigned char> buffer(size);
  if (!getParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) return errNotSigned;
  // Issuer and serial number point into buffer, and the copies in wanted share those pointers, so
  // buffer has to stay alive and unchanged until the search is over.
  const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());

  // The signer's certificate is the one in the signature's own store whose
  // issuer and serial number the signer information names.
  CERT_INFO wanted{};
  wanted.Issuer = info->Issuer;
  wanted.SerialNumber = info->SerialNumber;
  scoped<certificateTraits> certificate(
      findCertificate(store.get(), encoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
  if (!certificate) return errNotSigned;
  const CERT_PUBLIC_KEY_INFO& key = certificate.get()->pCertInfo->SubjectPublicKeyInfo;
  signer.algorithm = key.Algorithm.pszObjId ? key.Algorithm.pszObjId : "";
  // The bytes are copied because key belongs to the certificate context, which is freed on return.
  signer.publicKey.assign(key.PublicKey.pbData, key.PublicKey.pbData + key.PublicKey.cbData);
  return {};
}

error verifySignature(const std::string& path) {
  static auto* verify = systemFunction<decltype(WinVerifyTrust)>(L"wintrust.dll", "WinVerifyTrust");
  if (!verify) return unavailable();
  const auto file = wide(longPath(path));
  if (!file) return wrapCode(errSystem, ERROR_INVALID_NAME);

  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = file->c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  // VERIFY leaves state data behind in data, so the same structure must go to the second call with
  // CLOSE.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window says that no user is present to be asked.
  const LONG result = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The state the verification kept is released whatever it found.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (result == 0) return {};
  // The cast keeps the bits of the negative LONG: -2146762496 becomes 0x800B0100, the form in
  // which such codes are listed.
  return wrapCode(errBadSignature, static_cast<uint32_t>(result));
}

error checkSameSigner(const std::string& reference, const std::string& candidate) {
  signerIdentity expected;
  if (error e = embeddedSigner(reference, expected)) return e.is(errNotSigned) ? error() : e;
  // The candidate is verified before its signer is read, since embeddedSigner alone says nothing
  // about validity.
  if (error e = verifySignature(candidate)) return e;
  signerIdentity actual;
  if (error e = embeddedSigner(candidate, actual)) return e;
  // An empty expected key is refused even when both sides are equal, because two missing keys
  // would otherwise count as a match.
  if (!(actual == expected) || expected.publicKey.empty()) return errOtherSigner;
  return {};
}

}  // namespace kavrimot::platform
