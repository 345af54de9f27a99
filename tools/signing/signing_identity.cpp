#include "signing/signing_identity.h"
