#include "signing/test_identity.h"
