#include "chain_fixture.h"
