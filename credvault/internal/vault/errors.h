// The vault's error kinds and the exit statuses of credvault.
//
// Every failure a caller may act on wraps one of these kinds as its first
// cause: the text is the kind's text, the full-width colon "：" and the
// detail (hints follow on lines that begin with two blanks). Callers test
// the kind with core::errors::Is, never the text. The kinds are process-wide
// constants; safe to use from any thread.
#ifndef CREDVAULT_INTERNAL_VAULT_ERRORS_H_
#define CREDVAULT_INTERNAL_VAULT_ERRORS_H_

#include "core/errors/errors.h"

namespace credvault::vault {

inline const core::errors::Kind ErrNoSecret{"库中无此密钥"};
inline const core::errors::Kind ErrNameIsIdentity{"名称与标识重名"};
inline const core::errors::Kind ErrUndecryptable{"密文无法解开"};
inline const core::errors::Kind ErrNotInLedger{"清单中无此凭据"};
inline const core::errors::Kind ErrNotConfigured{"凭据未配置"};
inline const core::errors::Kind ErrAmbiguousForm{"配了多种形态"};
inline const core::errors::Kind ErrNotExchangeable{"该标识不是业务令牌"};
inline const core::errors::Kind ErrExchangeUnavailable{"换取令牌的实现不可用"};
inline const core::errors::Kind ErrNoIssuerAddress{"颁发方地址未配置"};
inline const core::errors::Kind ErrOperatorAuth{"操作员二次验证失败"};
inline const core::errors::Kind ErrTransferPassword{"迁移口令错误或迁移包已损坏"};
inline const core::errors::Kind ErrTransferConflict{"迁移包与当前凭据库冲突"};

// The exit statuses of credvault; the command line maps the kinds to them.
enum Code : int {
  CodeOK = 0,
  CodeFailure = 1,
  CodeUsage = 2,
  CodeUnknownName = 3,
  CodeNotProvided = 4,
  CodeUndecryptable = 5,
  CodeNameConflict = 6,
};

}  // namespace credvault::vault

#endif  // CREDVAULT_INTERNAL_VAULT_ERRORS_H_
