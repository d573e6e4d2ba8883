#ifndef QUARRYMINT_ENGINES_ORACLE_DETAIL_OCI_API_H_
#define QUARRYMINT_ENGINES_ORACLE_DETAIL_OCI_API_H_

// The part of the Oracle Call Interface this program calls, declared here from the interface's
// documented sizes and values. The client library is loaded at run time, so nothing here is linked.

#include <cstddef>
#include <cstdint>

extern "C" {

using sword = int32_t;
using sb8 = int64_t;
using sb4 = int32_t;
using ub4 = uint32_t;
using sb2 = int16_t;
using ub2 = uint16_t;
using sb1 = int8_t;
using ub1 = uint8_t;
using OraText = unsigned char;

// Opaque handles: only pointers to them are ever held.
struct OCIEnv;
struct OCIError;
struct OCISvcCtx;
struct OCIServer;
struct OCISession;
struct OCIStmt;
struct OCIDefine;
struct OCIParam;
struct OCISnapshot;

using OCIEnvNlsCreate_t = sword (*)(OCIEnv** envp, ub4 mode, void* ctxp,
                                    void* (*malocfp)(void* ctx, size_t sz),
                                    void* (*ralocfp)(void* ctx, void* p, size_t sz),
                                    void (*mfreefp)(void* ctx, void* p), size_t xtra, void** usrmem,
                                    ub2 charset, ub2 ncharset);
using OCIHandleAlloc_t = sword (*)(const void* parent, void** hndlpp, ub4 type, size_t xtra,
                                   void** usrmem);
using OCIHandleFree_t = sword (*)(void* hndlp, ub4 type);
using OCIDescriptorFree_t = sword (*)(void* descp, ub4 type);
using OCIServerAttach_t = sword (*)(OCIServer* srv, OCIError* err, const OraText* dblink,
                                    sb4 dblink_len, ub4 mode);
using OCIServerDetach_t = sword (*)(OCIServer* srv, OCIError* err, ub4 mode);
using OCIAttrSet_t = sword (*)(void* h, ub4 htype, void* attrp, ub4 size, ub4 attrtype,
                               OCIError* err);
using OCIAttrGet_t = sword (*)(const void* h, ub4 htype, void* attrp, ub4* sizep, ub4 attrtype,
                               OCIError* err);
using OCISessionBegin_t = sword (*)(OCISvcCtx* svc, OCIError* err, OCISession* ses, ub4 credt,
                                    ub4 mode);
using OCISessionEnd_t = sword (*)(OCISvcCtx* svc, OCIError* err, OCISession* ses, ub4 mode);
using OCILogon2_t = sword (*)(OCIEnv* env, OCIError* err, OCISvcCtx** svcp, const OraText* user,
                              ub4 user_len, const OraText* pwd, ub4 pwd_len, const OraText* dbname,
                              ub4 dbname_len, ub4 mode);
using OCILogoff_t = sword (*)(OCISvcCtx* svc, OCIError* err);
using OCIStmtPrepare2_t = sword (*)(OCISvcCtx* svc, OCIStmt** stmtp, OCIError* err,
                                    const OraText* sql, ub4 sql_len, const OraText* key,
                                    ub4 key_len, ub4 language, ub4 mode);
using OCIStmtRelease_t = sword (*)(OCIStmt* st, OCIError* err, const OraText* key, ub4 key_len,
                                   ub4 mode);
using OCIStmtExecute_t = sword (*)(OCISvcCtx* svc, OCIStmt* st, OCIError* err, ub4 iters,
                                   ub4 rowoff, const OCISnapshot* snap_in, OCISnapshot* snap_out,
                                   ub4 mode);
using OCIStmtFetch2_t = sword (*)(OCIStmt* st, OCIError* err, ub4 nrows, ub2 orientation,
                                  sb4 offset, ub4 mode);
using OCIParamGet_t = sword (*)(const void* h, ub4 htype, OCIError* err, void** parmdpp, ub4 pos);
using OCIDefineByPos_t = sword (*)(OCIStmt* st, OCIDefine** defnpp, OCIError* err, ub4 position,
                                   void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* rlenp,
                                   ub2* rcodep, ub4 mode);
// Client 12.1 and later: a 64-bit element size and 32-bit returned lengths, for elements of more
// than 65,535 bytes.
using OCIDefineByPos2_t = sword (*)(OCIStmt* st, OCIDefine** defnpp, OCIError* err, ub4 position,
                                    void* valuep, sb8 value_sz, ub2 dty, void* indp, ub4* rlenp,
                                    ub2* rcodep, ub4 mode);
using OCIErrorGet_t = sword (*)(void* h, ub4 recordno, OraText* sqlstate, sb4* errcodep,
                                OraText* bufp, ub4 bufsiz, ub4 type);
using OCIPing_t = sword (*)(OCISvcCtx* svc, OCIError* err, ub4 mode);
// `hndlp` is the service context (or the server handle). OCIBreak stops the call that another
// thread is blocked in (it then fails with ORA-01013); the environment must be threaded.
using OCIBreak_t = sword (*)(void* hndlp, OCIError* errhp);
using OCIReset_t = sword (*)(void* hndlp, OCIError* errhp);
using OCIClientVersion_t = void (*)(sword* major, sword* minor, sword* update, sword* patch,
                                    sword* port_update);

}  // extern "C"

namespace quarrymint::engines::oracle::oci {

// Return codes. OCIEnvNlsCreate may answer kSuccessWithInfo with a usable environment.
inline constexpr sword kSuccess = 0;
inline constexpr sword kSuccessWithInfo = 1;
inline constexpr sword kNoData = 100;
inline constexpr sword kError = -1;
inline constexpr sword kInvalidHandle = -2;
inline constexpr sword kNeedData = 99;
inline constexpr sword kStillExecuting = -3123;

// Modes and options.
inline constexpr ub4 kDefault = 0;
inline constexpr ub4 kThreaded = 0x1;
inline constexpr ub4 kNtvSyntax = 1;
inline constexpr ub4 kCredRdbms = 1;
inline constexpr ub2 kFetchNext = 0x02;
inline constexpr ub4 kDescribeOnly = 0x10;
inline constexpr ub2 kStmtSelect = 1;

// Handle and descriptor types.
inline constexpr ub4 kHtypeEnv = 1;
inline constexpr ub4 kHtypeError = 2;
inline constexpr ub4 kHtypeSvcCtx = 3;
inline constexpr ub4 kHtypeStmt = 4;
inline constexpr ub4 kHtypeDefine = 6;
inline constexpr ub4 kHtypeServer = 8;
inline constexpr ub4 kHtypeSession = 9;
inline constexpr ub4 kDtypeParam = 53;

// Character sets, and the forms of a character column (OCI_ATTR_CHARSET_FORM): the database
// character set, or the national one of NCHAR, NVARCHAR2 and NCLOB. A define of a national
// column must carry the national form too.
inline constexpr ub2 kAl32Utf8 = 873;
inline constexpr ub1 kCharsetFormImplicit = 1;
inline constexpr ub1 kCharsetFormNchar = 2;

// Attributes (their meaning depends on the handle type they are read from).
inline constexpr ub4 kAttrDataSize = 1;
inline constexpr ub4 kAttrDataType = 2;
inline constexpr ub4 kAttrName = 4;
inline constexpr ub4 kAttrPrecision = 5;
inline constexpr ub4 kAttrScale = 6;
inline constexpr ub4 kAttrServer = 6;
inline constexpr ub4 kAttrSession = 7;
inline constexpr ub4 kAttrIsNull = 7;
inline constexpr ub4 kAttrTypeName = 8;
inline constexpr ub4 kAttrSchemaName = 9;
inline constexpr ub4 kAttrRowCount = 9;
inline constexpr ub4 kAttrPrefetchRows = 11;
inline constexpr ub4 kAttrParamCount = 18;
inline constexpr ub4 kAttrUsername = 22;
inline constexpr ub4 kAttrPassword = 23;
inline constexpr ub4 kAttrStmtType = 24;
inline constexpr ub4 kAttrCharsetId = 31;
inline constexpr ub4 kAttrCharsetForm = 32;
inline constexpr ub4 kAttrRowsFetched = 197;
inline constexpr ub4 kAttrCharUsed = 285;
// Read from character columns only: a client may refuse it for others.
inline constexpr ub4 kAttrCharSize = 286;

// External data types (SQLT_ codes), which are also the codes a describe gives a column.
inline constexpr ub2 kSqltChr = 1;
inline constexpr ub2 kSqltNum = 2;
inline constexpr ub2 kSqltInt = 3;
inline constexpr ub2 kSqltFlt = 4;
inline constexpr ub2 kSqltStr = 5;
inline constexpr ub2 kSqltVnu = 6;
inline constexpr ub2 kSqltPdn = 7;
inline constexpr ub2 kSqltLng = 8;
inline constexpr ub2 kSqltVcs = 9;
inline constexpr ub2 kSqltRid = 11;
inline constexpr ub2 kSqltDat = 12;
inline constexpr ub2 kSqltBfloat = 21;
inline constexpr ub2 kSqltBdouble = 22;
inline constexpr ub2 kSqltBin = 23;
inline constexpr ub2 kSqltLbi = 24;
inline constexpr ub2 kSqltUin = 68;
inline constexpr ub2 kSqltAfc = 96;
inline constexpr ub2 kSqltAvc = 97;
inline constexpr ub2 kSqltIbfloat = 100;
inline constexpr ub2 kSqltIbdouble = 101;
inline constexpr ub2 kSqltRdd = 104;
inline constexpr ub2 kSqltNty = 108;  // Object types, XMLTYPE and SDO_GEOMETRY among them.
inline constexpr ub2 kSqltRef = 110;
inline constexpr ub2 kSqltRefDescribed = 111;  // What a describe may give a REF column.
inline constexpr ub2 kSqltClob = 112;
inline constexpr ub2 kSqltBlob = 113;
inline constexpr ub2 kSqltBfilee = 114;
inline constexpr ub2 kSqltCfilee = 115;
inline constexpr ub2 kSqltRset = 116;  // Cursor expressions.
inline constexpr ub2 kSqltJson = 119;
inline constexpr ub2 kSqltNco = 122;  // VARRAYs and nested tables.
inline constexpr ub2 kSqltVector = 127;
inline constexpr ub2 kSqltOdt = 156;
inline constexpr ub2 kSqltDate = 184;  // ANSI DATE.
inline constexpr ub2 kSqltTimestamp = 187;
inline constexpr ub2 kSqltTimestampTz = 188;
inline constexpr ub2 kSqltIntervalYm = 189;
inline constexpr ub2 kSqltIntervalDs = 190;
inline constexpr ub2 kSqltUrowid = 208;  // Up to 4,000 bytes.
inline constexpr ub2 kSqltTimestampLtz = 232;
inline constexpr ub2 kTypecodeSmallint = 246;  // What a describe may give a SMALLINT column.
inline constexpr ub2 kSqltRec = 250;
inline constexpr ub2 kSqltBol = 252;  // BOOLEAN: defined into a 4-byte integer, 0 or 1.

// Column return codes of a fetch.
inline constexpr ub2 kColumnTruncated = 1406;
inline constexpr ub2 kColumnNull = 1405;

}  // namespace quarrymint::engines::oracle::oci

#endif  // QUARRYMINT_ENGINES_ORACLE_DETAIL_OCI_API_H_
