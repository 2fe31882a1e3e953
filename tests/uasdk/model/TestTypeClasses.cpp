// The class templates of the small test types of TypeTestSupport.h, made
// once for every test binary that uses the fixture.
#include "tests/uasdk/model/TypeTestSupport.h"

namespace Opc::Ua {

template class tTypeClass<test::TestBaseType, CBaseObjectType, test::TestBase>;
template class tTypeClass<test::TestSubType, test::TestBaseType, test::TestSub>;
template class tInstanceClass<test::TestBase, CObject, test::TestBaseType>;
template class tInstanceClass<test::TestSub, test::TestBase, test::TestSubType>;

}  // namespace Opc::Ua
