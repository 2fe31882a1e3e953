#pragma once
/* Base types of the OPC UA stack's C interface. Every stack header starts
 * from here; the names and widths are the ones the stack's callers use. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define OPCUA_BEGIN_EXTERN_C extern "C" {
#define OPCUA_END_EXTERN_C }
#else
#define OPCUA_BEGIN_EXTERN_C
#define OPCUA_END_EXTERN_C
#endif

OPCUA_BEGIN_EXTERN_C

typedef void OpcUa_Void;
typedef void* OpcUa_Handle;
typedef uint8_t OpcUa_Boolean;
typedef int8_t OpcUa_SByte;
typedef uint8_t OpcUa_Byte;
typedef int16_t OpcUa_Int16;
typedef uint16_t OpcUa_UInt16;
typedef int32_t OpcUa_Int32;
typedef uint32_t OpcUa_UInt32;
typedef int64_t OpcUa_Int64;
typedef uint64_t OpcUa_UInt64;
typedef float OpcUa_Float;
typedef double OpcUa_Double;
typedef char OpcUa_CharA;
typedef char* OpcUa_StringA;

/* A 32-bit OPC UA status code; the top bit set means Bad. */
typedef uint32_t OpcUa_StatusCode;

#define OpcUa_True ((OpcUa_Boolean)1)
#define OpcUa_False ((OpcUa_Boolean)0)
#define OpcUa_Null NULL

OPCUA_END_EXTERN_C
