// The help texts: each subcommand's detail and examples, and the sections
// of the full reference.
#include <algorithm>
#include <map>

#include "credvault/cmd/credvault/commands.h"
#include "credvault/cmd/credvault/layout.h"

namespace credvault::cmd {

namespace {

// Example lines with their comments aligned in one column.
std::vector<std::string> aligned(const std::vector<std::pair<std::string, std::string>>& lines) {
  // Only commands that have a comment set the column. In the examples for set the widest of these
  // is 46 columns, so comments start after 48; the piped echo line is 51 columns wide but has no
  // comment and does not push the others out.
  size_t width = 0;
  for (const auto& [cmd, comment] : lines) {
    // Measured in display columns because examples contain Chinese placeholders: "<账号>" is 6
    // columns but 8 bytes. If no line has a comment, width stays 0 and the lines pass through
    // unchanged.
    if (!comment.empty()) width = std::max(width, displayWidth(cmd));
  }
  std::vector<std::string> out;
  // width is at least that of each commented command, so pad leaves two or more blanks before the
  // comment. A line without a comment is returned as it is, with no trailing blanks.
  for (const auto& [cmd, comment] : lines) out.push_back(comment.empty() ? cmd : pad(cmd, width + 2) + comment);
  return out;
}

// Maps a subcommand's name to its detail text and its example lines, in that order. The flag
// descriptions are not here: they stand beside each flag in the build functions, so a new flag
// usually means a change in both places. The transparent std::less<> lets helpText search with a
// string_view without first making a std::string.
const std::map<std::string, HelpText, std::less<>>& texts() {
  // Built once, on the first call. Within an entry, adjacent literals join into one detail string:
  // every line but the last needs its own "\n", and a stray comma between two lines would end the
  // string early. The details carry no final line feed, unlike the reference sections below. The
  // texts promise behaviour that lives in the runners, so the two must change together. For
  // example, the auth page says export and import ask for the operator passphrase while resolve
  // and obtain do not, and the runners call requireOperatorAuth accordingly.
  static const std::map<std::string, HelpText, std::less<>> t = {
      {"set",
       {"录入或更新一把密钥。值从标准输入读：在终端上输入时不回显；也接受管道，供脚本与 CI 使用。\n"
        "\n"
        "名称是这把密钥在库中的唯一标签，由你自定，get、rm、use 都用它；名称不得与任何标识同名（退出码 6）。\n"
        "-i 指定它服务的标识；标识在支持清单里时，形态与用途取自清单。\n"
        "-u 给成对形态里不保密的那半：account-password 的账号、user-token 的用户。明文存，list 里可见。\n"
        "交互录入时，若形态需要账号而没给 -u，先问账号（回显），再问值（不回显）；管道输入从不追问，脚本请给 -u。\n"
        "-who 给主体，明文存：同一个人在不同标识下账号写法不同（例如 zhang.san 与 zsan@corp），用主体把它们串起来；\n"
        "list -who 列出一个人在本机的全部凭据，便于轮换、交接或离职清理。主体不是寻址方式，get、rm、use 都不看它；\n"
        "-who 给空值即清除主体。obtain 回退到根凭据换取时，优先用同一主体的根凭据。\n"
        "-p 直接给秘密那半，但它会进 shell 历史与进程列表；-p \"\" 表示这把凭据没有密码，与省略 -p 不同。\n"
        "形态推断：业务令牌给了账号 → user-token，没给 → token；凭据给了账号 → account-password；\n"
        "其余情况推断不出就报错，不去猜。业务令牌标识下存账号密码（供换取令牌）推断不到，请显式给 -form account-password。\n"
        "-expires 接时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）。到期从不拦截取值，只在 list 与结果里标记。\n"
        "一个标识可存多把密钥、多种形态；每个（标识，形态）一个默认：该形态的第一把自动成为默认，之后录入的不改默认。\n"
        "-inst 把密钥绑定到标识下的某个实例，默认按（标识，实例）分别记；不带 -inst 的是未绑定实例的那把，\n"
        "resolve 不带 -inst 取的就是它。\n"
        "-as-default 录入后立即设为默认；替换了原默认时，会打印原来与现在的名称。\n"
        "不给 -i 时密钥暂不挂标识，之后用 use 挂；此时 -as-default 会被拒绝。\n"
        "对已有名称再次 set 只更新值，大类、标识与备注保持不变。\n"
        "-keep 保留库中的值与它的录入时间（判断多久没轮换的依据），只改其他字段；名称不在库里时退出码 3。\n"
        "省略备注则保留原备注；末尾给一个空参数则清除备注。",
        aligned({{"credvault set -i search-api-key K1", "# 清单内标识，类型取自清单"},
                 {"credvault set -i search-api-key K2", "# 录入备用，不改默认"},
                 {"credvault set -i search-api-key -as-default K3", "# 录入并立即启用"},
                 {"credvault set -i my-own-slot X1", "# 清单外标识也能用"},
                 {"credvault set TMP1", "# 暂不挂标识，之后 use 挂"},
                 {"credvault set -i ostra-mcp-key -inst aliyun A1", "# 绑定到阿里云实例"},
                 {"credvault set K1", "# 只更新值"},
                 {"credvault set -keep -u <账号> K1", "# 只补账号，值不动"},
                 {"echo \"$KEY\" | credvault set -i trade-relay-token T1", ""}})}},
      {"get",
       {"把密钥值写到标准输出，末尾不加换行。给名称输出那一把；给标识输出它当前的默认。名称与标识从不重名，\n"
        "所以没有歧义。只读凭据库，从不看环境变量（兜底是 resolve 的事）。\n"
        "程序取值请走库接口，不要用命令替换去套 get：命令替换会把失败变成空文本，空凭据随后悄悄进了请求。",
        aligned({{"credvault get K1", "# 名为 K1 的密钥"}, {"credvault get search-api-key", "# 该标识当前的默认密钥"}})}},
      {"resolve",
       {"按取值顺序输出凭据：先取该标识在凭据库里的默认；库里没有时，取支持清单给该标识登记的环境变量；\n"
        "两者皆无则报未配置（退出码 4）。只接受标识，不接受名称；标识用哪一把由 use 决定。\n"
        "-inst 取绑定到该实例的默认，不给则取未绑定实例的那把。实例槽位不走环境变量兜底：清单给每个标识只登记\n"
        "一个变量，两个实例读同一个变量，会把取错实例的错误掩盖好几天（需要多实例的应用把实例名当作设置）。\n"
        "-json 同时输出来源：vault 表示凭据库，env 表示环境变量。库里存着却解不开的密钥以退出码 5 结束，\n"
        "绝不回退到环境变量——那会悄悄用上旧值。库外的脚本模块调用的正是这个子命令，取值顺序只有这一份实现。",
        {"credvault resolve search-api-key", "credvault resolve -json search-api-key",
         "credvault resolve -inst aliyun ostra-mcp-key"}}},
      {"obtain",
       {"取一个可用的业务令牌。应用该走的三步：\n"
        "  ① 已配置的形态里有未过期的业务令牌，直接用；\n"
        "  ② 有账号密码，拿去换一个令牌；\n"
        "  ③ 两者都没有，该标识就是未配置。\n"
        "与 resolve 的区别：resolve 给的是库里存的东西，obtain 替你去换；只有第②步要联网。\n"
        "换回的令牌进两级缓存：进程内存，以及用户目录下的 token-cache.json（与凭据库一样加密）；\n"
        "每次调用命令行都是新进程，只有内存缓存就等于没有缓存。剩余不足一分钟的令牌算作过期，会重新换取。\n"
        "过期的令牌不会直接返回，但也不算不存在：换不出新的时，它作为最后手段返回并标记过期，因为服务可能仍然接受。\n"
        "这里可用的换取是模拟的，令牌带 \"mock-token:\" 前缀；真实换取在 tavrel，通过 SetExchanger 接入，\n"
        "本命令无需任何改动。",
        {"credvault obtain search-api-key", "credvault obtain -json search-api-key"}}},
      {"use",
       {"让指定的密钥成为它的标识使用的那一把：resolve 与两端的库接口随即返回它，调用方代码无需任何改动。\n"
        "名称全库唯一，所以不用给标识。只有两种情况需要 -i：给还没挂标识的密钥挂上（并立即设为默认），\n"
        "或把密钥改挂到另一个标识。改挂之后，原标识若以它为默认，会换成原标识下的另一把。\n"
        "形态与清单登记的不一致时只打印提示，不阻止。",
        aligned({{"credvault use K2", "# search-api-key 改用 K2"},
                 {"credvault use K1", "# 改回 K1"},
                 {"credvault use -i pg-ostra PG1", "# 为未挂载的 PG1 挂标识并启用"}})}},
      {"list",
       {"列出本机录入的密钥，按标识分组；\"*\" 标出某个（标识，形态）当前的默认；未挂标识的排在最后。\n"
        "标识后的 \"?\" 表示它不在本系统的支持清单里——只是提示，别的项目的凭据也共用这个库。\n"
        "显示名称、形态、账号、录入时间与到期，\"#\" 之后是你自己的备注（标识的用途请看 ledger）。\n"
        "有密钥带主体时才出现主体列；-who 只列某个主体的密钥，便于轮换、交接或离职时看清一个人在本机持有什么。\n"
        "从不输出值，-json 也不输出，密文同样不输出。每把密钥都显示自己的录入时间，便于发现很久没轮换的。",
        {"credvault list", "credvault list -json"}}},
      {"export",
       {"以当前用户解开全部凭据，用迁移口令一起加密成一个可移植的 JSON 迁移包：AES-256-GCM 与\n"
        "PBKDF2-HMAC-SHA256，随机盐与随机 nonce。迁移包里没有明文凭据，也不依赖源用户的本机用户密钥。\n"
        "任何一把凭据当前身份解不开，整个导出失败，不留半个迁移包。\n"
        "迁移口令从终端读取、不回显、要输两遍，从不作为命令行参数。\n"
        "必须给 -out；目标已存在时默认拒绝，只有 -force 才覆盖。\n"
        "迁移包仍是敏感文件：只放在系统临时目录，经受控的本地路径交给目标身份，导入成功后立即删除；\n"
        "绝不提交进代码仓，也不要经聊天或邮件发送。",
        {"credvault export -out <临时目录>/ravu-secrets-transfer.json"}}},
      {"import",
       {"读取 export 生成的迁移包，校验口令、版本、完整性与默认槽位，再按当前用户的本机加密后端重新加密\n"
        "（本机用户密钥，AES-256-GCM）。默认拒绝与已有名称同名的凭据，以免误覆盖；把一个库搬到另一个身份时，\n"
        "目标库往往已经存着同样的凭据而它解不开，这时需要显式给 -replace。\n"
        "写入之前先在凭据库旁做一份导入前备份；导入失败时当前凭据库保持不变。\n"
        "迁移口令从终端读取、不回显，从不作为命令行参数。",
        {"credvault import -in <临时目录>/ravu-secrets-transfer.json -replace"}}},
      {"auth",
       {"管理当前用户在本机的操作员二次验证，默认关闭。status 只报告状态，不问口令。\n"
        "enable 不回显地读一个新口令，并要求再输一遍。开启后，get、set、use、rm、export 与 import 运行前都先问口令；\n"
        "resolve 与 obtain 是库接口与无人值守服务的取值入口，不做交互验证，免得服务启动后卡在等终端。\n"
        "disable 先要求输入现有口令。口令从不作为命令行参数，因此不进 shell 历史与进程列表。\n"
        "本机只保存加盐的 PBKDF2-HMAC-SHA256 校验值，从不保存口令。\n"
        "操作员二次验证与迁移口令是两道独立的保护：不论二次验证开没开，export 都要它自己的迁移口令。",
        {"credvault auth status", "credvault auth enable", "credvault auth disable"}}},
      {"rm",
       {"只接受名称。给标识会以退出码 2 拒绝并列出它下面的名称——按标识删会把它的备用密钥一次全删掉。\n"
        "删掉的若是某个标识的默认，该标识换用它的另一把；一把不剩时，它的默认记录被清除。",
        {"credvault rm K2"}}},
      {"ledger",
       {"列出本系统支持的凭据标识：标识、大类、兜底环境变量、是否必需、范围与用途（文本表显示下列各列，JSON 含全部字段）。\n"
        "清单编译在程序里，与程序版本一致。用途默认截成一行，-full 给全文。\n"
        "-scope 只看 internal（本系统自己用的）或 external（同机其他项目用的，登记在此是为了换机时一并带走）。\n"
        "使用方（引用该标识的程序）只在 -json 里出现。",
        {"credvault ledger", "credvault ledger -full", "credvault ledger -scope internal", "credvault ledger -json"}}},
      {"issuers",
       {"计算并列出 标识 → 颁发方 → 换取地址。不发任何请求，也不碰凭据库，只回答本机知不知道去哪里换令牌。\n"
        "两张表各管一半：编译进程序的支持清单说明每种令牌由谁颁发；地址表（~/.ravu/issuers.json，不进代码仓）\n"
        "说明那个颁发方在哪里。分开是因为前者是产品事实，处处相同；后者是部署事实，每台机器一份。\n"
        "环境变量 RAVU_EXCHANGE_URL 会盖过整张表，此时本命令会明确说出来。",
        {"credvault issuers", "credvault issuers -json"}}},
      {"help",
       {"不带参数输出简要帮助。help <子命令> 输出该子命令的详细说明与参数表，等同于 <子命令> -h。\n"
        "-full 输出完整参考：简要帮助、每个子命令的详解、概念、退出码、本机加密方式与支持的凭据；手册由它生成。",
        {"credvault help", "credvault help set", "credvault help -full"}}},
  };
  // The reference is to the static map, so it stays valid after the return; helpText copies
  // entries out of it.
  return t;
}

}  // namespace

// Returns a copy of the entry. The match is exact and case-sensitive, and an unknown name gives an
// empty HelpText rather than an error, so a caller that must tell the two apart has to check the
// name itself.
HelpText helpText(std::string_view name) {
  auto it = texts().find(name);
  return it == texts().end() ? HelpText{} : it->second;
}

// One fixed string made of sections: a title at the left margin, its body indented four blanks,
// and an empty line between sections but not after the last. It describes rules that other code
// carries out. For instance, the statement that resolve -all leaves the choice to the application
// matches buildResolve, which emits every credential ResolveAll returns. A change to the lookup
// order or to how defaults are kept has to be repeated here.
std::string referenceConcepts() {
  return "标识、形态、名称、默认\n"
         "    标识是程序取值的对象（例如 search-api-key），来自支持清单。\n"
         "    形态是一把密钥有几个字段：单个令牌、用户加令牌、账号加密码、连接串；一个标识可以接受多种形态，\n"
         "    每种各存各的密钥。\n"
         "    名称是单把密钥在全库唯一的标签（例如 K1、K2），由使用者自定，单独给 get 与 rm 用。\n"
         "    默认按（标识，形态）分别记，所以账号密码与令牌从不互相顶替；resolve 与库接口取的是默认，\n"
         "    从不接受名称，用 use 切换。\n"
         "    名称不得与任何标识同名，录入时即报错——否则 get <参数> 将有两种解释。标识可以之后用 use -i 再挂。\n"
         "\n"
         "用哪种认证方式，由应用决定\n"
         "    配了多种形态时，单值入口（resolve、按标识 get）宁可失败也不替你选；resolve -all 返回全部已配置的形态，\n"
         "    由应用按自己的优先级挑选。返回顺序按形态名排列，只为结果可复现。\n"
         "\n"
         "凭据库与支持清单\n"
         "    凭据库记的是本机持有哪些密钥，支持清单记的是系统认识哪些标识，两者不必一致：清单外的标识在 list 里\n"
         "    标 ?，清单里的标识也可以一把密钥都没有。两者只在报错时对照，用来区分“名称未知”与“未录入”。\n"
         "\n"
         "取值顺序\n"
         "    先凭据库，环境变量兜底。环境变量会漏进进程列表、子进程、CI 日志与核心转储，凭据库不会。\n"
         "    清单里没登记环境变量的标识（例如数据库密码）不走兜底。\n";
}

// Fixed text, not computed from the running system: the paths are the defaults and stay the same
// in the output even when an environment variable has moved the files. To see the path in use,
// list prints it when the store is empty, and issuers prints that of the address table. The
// encryption scheme is also spelled out by hand, whereas import reports vault::kScheme, so a build
// with another backend needs this text changed. The 0600 given for the store file is the mode
// writePrivateFile uses for packages and backups too.
std::string referenceStorage() {
  return "加密：本机用户密钥（AES-256-GCM；密钥文件 $XDG_DATA_HOME/ravu/credvault-user.key，未设时在账户主目录"
         "（取自用户数据库，不看 $HOME）下的 .local/share/ravu/credvault-user.key，RAVU_CREDVAULT_KEYFILE 可改）\n"
         "权限：库目录 0700，库文件与密钥文件 0600；每个密钥单独加密，库文件可备份而不泄密。\n"
         "      属于别的账户或能被别人写入的库目录与文件（密钥文件及其目录也一样）一概不读，报错并给出修复办法：\n"
         "      自己的用 chmod；别的账户的就换用自己的目录（环境变量）或请属主处理，不会让你去 chown 别人的文件；\n"
         "      是符号链接时报出它指向哪里；修复只对自己的普通文件或目录动手（chmod，或把密钥文件移回链接处），\n"
         "      且不碰系统的（/、/tmp 这类顶层目录与 /etc、/dev、/usr 等目录里的），其余一律是删掉链接。\n"
         "      FIFO、设备等不是普通文件的一律当场拒绝，不会等待。\n"
         "      加密后端是编译期二选一，本二进制只有上面这一个。\n"
         "    口令与令牌的密文在库文件 ~/.ravu/secrets.json 每个条目的 cipher 字段里；名称、标识、形态、账号、时间与\n"
         "    备注是明文（账号不是秘密，藏起来只会藏住录错的账号）。换取得到的令牌在 ~/.ravu/token-cache.json，同样加密，\n"
         "    删掉后会重新换取。本机用户密钥放在库目录之外，复制或备份库目录不会把它带走，所以复制到别的用户或机器的\n"
         "    库在那里解不开，要搬请用迁移包；密钥文件丢失则全部密文作废，请像保管凭据本身一样备份它。库里还有密文时\n"
         "    不会新建密钥：放回原密钥文件，或删掉那些密钥后再录入。\n"
         "    RAVU_CREDVAULT_DIR 把这些文件统一搬到一个绝对目录，不改变加密它们的本机用户密钥。\n";
}

// Names the entry points for programs, so renaming one of those functions, the Python module or
// the CREDVAULT_BIN variable means editing this text. Like the other two reference sections it
// ends with a line feed and has no empty line at either end, which leaves the spacing between
// sections to the code that joins them.
std::string referenceClosing() {
  return "程序取值请用 SDK，不要拼命令：\n"
         "    C++：credvault/secrets 的 secrets::ResolveCredential（业务令牌用 secrets::Obtain）\n"
         "    Python：ravu_credvault 模块的 resolve()，它在内部运行 credvault resolve\n"
         "    Python 模块经环境变量 CREDVAULT_BIN 找到本程序，未设置时在搜索路径上找。\n";
}

}  // namespace credvault::cmd
