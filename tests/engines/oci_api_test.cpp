// The layer's declarations of the client's entry points against the types the client's interface
// gives them, written out here independently. Checked at compile time: a difference fails the
// build of the tests.
#include "engines/oracle/detail/oci_api.h"

#include <cstdint>
#include <type_traits>

namespace {

// The integer aliases are checked by size and sign. The signatures below are spelt with the
// fixed-width types, so these lines show first whether a mismatch comes from an alias or from a
// declaration.
static_assert(sizeof(sword) == 4 && std::is_signed_v<sword>);
static_assert(sizeof(sb8) == 8 && std::is_signed_v<sb8>);
static_assert(sizeof(sb4) == 4 && std::is_signed_v<sb4>);
static_assert(sizeof(ub4) == 4 && std::is_unsigned_v<ub4>);
static_assert(sizeof(sb2) == 2 && std::is_signed_v<sb2>);
static_assert(sizeof(ub2) == 2 && std::is_unsigned_v<ub2>);
static_assert(sizeof(sb1) == 1 && std::is_signed_v<sb1>);
static_assert(sizeof(ub1) == 1 && std::is_unsigned_v<ub1>);
// Compared by identity, since char, signed char and unsigned char are three distinct types of the
// same size.
static_assert(std::is_same_v<OraText, unsigned char>);

// Exact identity, not convertibility: a lost const on a pointed-to type, another integer width or
// a changed sign makes it false, even where a call would still compile.
template <typename Declared, typename Expected>
constexpr bool kSame = std::is_same_v<Declared, Expected>;

// The three function pointers are the memory callbacks to allocate, reallocate and free. Each
// takes a context pointer first, and the sizes are size_t, not 32-bit.
static_assert(
    kSame<OCIEnvNlsCreate_t, int32_t (*)(OCIEnv**, uint32_t, void*, void* (*)(void*, size_t),
                                         void* (*)(void*, void*, size_t), void (*)(void*, void*),
                                         size_t, void**, uint16_t, uint16_t)>);
static_assert(kSame<OCIHandleAlloc_t, int32_t (*)(const void*, void**, uint32_t, size_t, void**)>);
static_assert(kSame<OCIHandleFree_t, int32_t (*)(void*, uint32_t)>);
static_assert(kSame<OCIDescriptorFree_t, int32_t (*)(void*, uint32_t)>);
// The length of the connect string is signed here, while the text lengths of OCILogon2_t and
// OCIStmtPrepare2_t are unsigned.
static_assert(kSame<OCIServerAttach_t,
                    int32_t (*)(OCIServer*, OCIError*, const unsigned char*, int32_t, uint32_t)>);
static_assert(kSame<OCIServerDetach_t, int32_t (*)(OCIServer*, OCIError*, uint32_t)>);
static_assert(
    kSame<OCIAttrSet_t, int32_t (*)(void*, uint32_t, void*, uint32_t, uint32_t, OCIError*)>);
// Unlike the setter above, which takes the size by value, the getter takes a pointer through which
// the size is returned, and it only reads the handle.
static_assert(
    kSame<OCIAttrGet_t, int32_t (*)(const void*, uint32_t, void*, uint32_t*, uint32_t, OCIError*)>);
static_assert(
    kSame<OCISessionBegin_t, int32_t (*)(OCISvcCtx*, OCIError*, OCISession*, uint32_t, uint32_t)>);
static_assert(kSame<OCISessionEnd_t, int32_t (*)(OCISvcCtx*, OCIError*, OCISession*, uint32_t)>);
// Three pairs of text and length follow the handles: user name, password and database, in that
// order.
static_assert(kSame<OCILogon2_t, int32_t (*)(OCIEnv*, OCIError*, OCISvcCtx**, const unsigned char*,
                                             uint32_t, const unsigned char*, uint32_t,
                                             const unsigned char*, uint32_t, uint32_t)>);
static_assert(kSame<OCILogoff_t, int32_t (*)(OCISvcCtx*, OCIError*)>);
static_assert(kSame<OCIStmtPrepare2_t,
                    int32_t (*)(OCISvcCtx*, OCIStmt**, OCIError*, const unsigned char*, uint32_t,
                                const unsigned char*, uint32_t, uint32_t, uint32_t)>);
static_assert(kSame<OCIStmtRelease_t,
                    int32_t (*)(OCIStmt*, OCIError*, const unsigned char*, uint32_t, uint32_t)>);
static_assert(
    kSame<OCIStmtExecute_t, int32_t (*)(OCISvcCtx*, OCIStmt*, OCIError*, uint32_t, uint32_t,
                                        const OCISnapshot*, OCISnapshot*, uint32_t)>);
// The fetch orientation is 16 bits wide and stands between two 32-bit parameters, followed by a
// signed offset.
static_assert(kSame<OCIStmtFetch2_t,
                    int32_t (*)(OCIStmt*, OCIError*, uint32_t, uint16_t, int32_t, uint32_t)>);
static_assert(
    kSame<OCIParamGet_t, int32_t (*)(const void*, uint32_t, OCIError*, void**, uint32_t)>);
static_assert(
    kSame<OCIDefineByPos_t, int32_t (*)(OCIStmt*, OCIDefine**, OCIError*, uint32_t, void*, int32_t,
                                        uint16_t, void*, uint16_t*, uint16_t*, uint32_t)>);
// Differs from OCIDefineByPos_t in two places: the value size is 64-bit, and the returned lengths
// are uint32_t instead of uint16_t. An array of lengths made for one function therefore does not
// fit the other.
static_assert(
    kSame<OCIDefineByPos2_t, int32_t (*)(OCIStmt*, OCIDefine**, OCIError*, uint32_t, void*, int64_t,
                                         uint16_t, void*, uint32_t*, uint16_t*, uint32_t)>);
// The error code is written through a signed pointer, and the message goes into a buffer of the
// caller, whose size follows it.
static_assert(kSame<OCIErrorGet_t, int32_t (*)(void*, uint32_t, unsigned char*, int32_t*,
                                               unsigned char*, uint32_t, uint32_t)>);
static_assert(kSame<OCIPing_t, int32_t (*)(OCISvcCtx*, OCIError*, uint32_t)>);
// Break and reset take an untyped handle, because the client accepts a service context or a server
// handle here.
static_assert(kSame<OCIBreak_t, int32_t (*)(void*, OCIError*)>);
static_assert(kSame<OCIReset_t, int32_t (*)(void*, OCIError*)>);
// The only entry point here that returns nothing, so a caller has no status to check; the five
// version numbers come back through the pointers.
static_assert(
    kSame<OCIClientVersion_t, void (*)(int32_t*, int32_t*, int32_t*, int32_t*, int32_t*)>);

}  // namespace
