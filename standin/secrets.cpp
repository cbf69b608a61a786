#include "standin.h"

namespace standin {

void RegisterSecretsRoutes(Context& ctx) { (void)ctx; }

}  // namespace standin
