#include "standin.h"

namespace standin {

void RegisterManagementRoutes(Context& ctx) { (void)ctx; }

}  // namespace standin
