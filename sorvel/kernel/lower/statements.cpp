#include "sorvel/kernel/lower/statements.h"

namespace sorvel::kernel::lower {

Stmt::Stmt(const Stmt&) = default;
Stmt::Stmt(Stmt&&) noexcept = default;
Stmt& Stmt::operator=(const Stmt&) = default;
Stmt& Stmt::operator=(Stmt&&) noexcept = default;
Stmt::~Stmt() = default;

}  // namespace sorvel::kernel::lower
