#include "standin.h"

namespace standin {

void RegisterBodyRoutes(Context& ctx) { (void)ctx; }

}  // namespace standin
