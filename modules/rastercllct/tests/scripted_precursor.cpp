#include "CKirnRasterCllct.h"
