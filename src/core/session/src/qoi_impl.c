/* The QOI codec, compiled once. */
#define QOI_NO_STDIO
#define QOI_IMPLEMENTATION
#include <qoi.h>
