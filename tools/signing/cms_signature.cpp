#include "signing/cms_signature.h"
