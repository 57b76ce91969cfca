/* PLC tag client: the C interface of libWTClient.so.
 *
 * The station loads the library by path and binds these names with dlsym, so every entry point is
 * extern "C", undecorated, and keeps its argument order. Handles are 32-bit integers; names are
 * zero-terminated Latin-1 texts of at most 100 characters (longer names are cut at 100). Every call
 * into the library is serialised by one lock, so a disconnect waits for a read in progress.
 *
 * Results: ConnectOPC returns a connection handle (> 0) or -1. Every other call returns a value
 * >= 0 on success (a handle, a count or 0) and one of the negative WTC_* codes below on failure.
 * GetOPCLastError gives the text of the calling thread's last failure.
 */
#ifndef WTCLIENT_H
#define WTCLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(WTCLIENT_BUILDING)
#define WTCLIENT_API __attribute__((visibility("default")))
#else
#define WTCLIENT_API
#endif

/* Failures. */
#define WTC_ERROR (-1)         /* connect failed, or a failure not listed below */
#define WTC_BAD_HANDLE (-2)    /* no such connection, group or item */
#define WTC_NOT_CONNECTED (-3) /* the server is gone or did not answer in time */
#define WTC_BAD_STATUS (-4)    /* the server answered with a bad status (see the quality) */
#define WTC_UNKNOWN_ITEM (-5)  /* the server has no variable of that name */
#define WTC_BAD_VALUE (-6)     /* the value does not convert to the tag's data type */

/* Kinds of value in a WTVariant. */
#define WTC_VALUE_EMPTY 0  /* no value (null) */
#define WTC_VALUE_TEXT 1   /* text, also dates, names and arrays rendered as text */
#define WTC_VALUE_NUMBER 2 /* any integer or floating-point type; number holds it */
#define WTC_VALUE_BOOL 3   /* number is 1 or 0, text is "1" or "0" */
#define WTC_VALUE_OTHER 4  /* a structure the library does not render */

#define WTC_TEXT_CAPACITY 256

/* The "variant" of ReadOPCItem and WriteOPCItem.
 * A read always fills text with the value as zero-terminated Latin-1 text, so callers that only
 * compare texts ("1", "65") need not look at the type. Integers are written exactly, floating-point
 * numbers in their shortest exact form with a '.' separator, arrays as their elements joined by ",".
 * textLength is the full length of that text; when it is WTC_TEXT_CAPACITY or more, text holds only
 * the first WTC_TEXT_CAPACITY - 1 characters.
 * A write takes the value from text when type is WTC_VALUE_TEXT (the usual case, "1" or "0"), else
 * from number, and converts it to the tag's data type on the server: Boolean accepts "1", "0",
 * "-1", "true", "false"; numbers accept '.' or ',' as the decimal separator. */
typedef struct WTVariant {
    int32_t type;
    int32_t textLength;
    double number;
    char text[WTC_TEXT_CAPACITY];
} WTVariant;

/* Machine name: "host", "host:port" or "[v6 address]:port"; empty is this computer; the port
 * defaults to 4840. Server name: the path of the folder under Objects that holds the tags, its
 * browse names joined by "." (empty: Objects itself); or a whole endpoint URL
 * "opc.tcp://host:port/path", optionally followed by "#" and such a folder path, in which case the
 * machine name is not used. The buffering flag is accepted and ignored (reads always ask the server).
 * Returns the connection handle, or -1. */
WTCLIENT_API int32_t ConnectOPC(const char *machineName, const char *serverName, int32_t buffering);

/* Groups only bundle items for removal; update rate and dead band are ignored (may be null). */
WTCLIENT_API int32_t AddOPCGroup(int32_t connection, const char *groupName, int32_t *updateRate,
                                 float *deadBand);

/* The variables below the connection's folder, found when connecting, in browse order. Variables of
 * sub-folders are named by their path from the folder, joined by "." ("Sub.Tag"). */
WTCLIENT_API int32_t NumberOfOPCItems(int32_t connection);
WTCLIENT_API int32_t GetOPCItemName(int32_t connection, int32_t index, char *buffer, int32_t bufferSize);

/* itemName: a name as GetOPCItemName gives it, or a node id in its text form ("ns=1;s=Tag",
 * "ns=2;i=7"). Returns the item handle. */
WTCLIENT_API int32_t AddOPCItem(int32_t connection, int32_t group, const char *itemName);

/* Reads the item's current value from the server. fileTime receives the value's source time stamp
 * (the server's when the source gives none) in 100-ns units since 1601-01-01 UTC, 0 when there is
 * none; quality receives the OPC UA status code of the value (0 = good, bit 31 = bad, bit 30 =
 * uncertain). A bad status returns WTC_BAD_STATUS with an empty value. Any pointer may be null. */
WTCLIENT_API int32_t ReadOPCItem(int32_t connection, int32_t group, int32_t item, WTVariant *value,
                                 uint64_t *fileTime, int32_t *quality);

/* Converts a file time to a date-time in this computer's local time: days since 1899-12-30 with the
 * time of day as the fraction. */
WTCLIENT_API int32_t ConvertFileTimeToVBDate(const uint64_t *fileTime, double *date);

/* flags must be 0. */
WTCLIENT_API int32_t WriteOPCItem(int32_t connection, int32_t group, int32_t item, const WTVariant *value,
                                  int32_t flags);

WTCLIENT_API int32_t RemoveOPCItem(int32_t connection, int32_t group, int32_t item);
WTCLIENT_API int32_t RemoveOPCGroup(int32_t connection, int32_t group);
WTCLIENT_API int32_t DisconnectOPC(int32_t connection);

/* Copies the calling thread's last failure text (empty after a success) into buffer; returns its
 * full length. */
WTCLIENT_API int32_t GetOPCLastError(char *buffer, int32_t bufferSize);

#ifdef __cplusplus
}
#endif

#endif
