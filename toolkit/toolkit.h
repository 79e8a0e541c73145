// The toolkit's public interface: include this to use any of its routines.
#ifndef TOOLKIT_TOOLKIT_H_
#define TOOLKIT_TOOLKIT_H_

#include "toolkit/ac.h"
#include "toolkit/crypt.h"
#include "toolkit/getcnf.h"
#include "toolkit/getpw.h"
#include "toolkit/parse.h"

#endif  // TOOLKIT_TOOLKIT_H_
