#include "standin.h"

namespace standin {

void RegisterDeployRoutes(Context& ctx) { (void)ctx; }

}  // namespace standin
