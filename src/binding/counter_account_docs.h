// The docstrings of the relay-server and counter account classes.
#pragma once

namespace Lumak2::account_doc {

inline constexpr const char* kLkAccountInit = R"doc(Lumak2实盘类,  通过中继服务器接入券商柜台.

        Args:
            broker_id (str): [必填] 期货公司代码, 支持的期货公司列表请咨询期货公司

            account_id (str): [必填] 资金账号

            password (str): [必填] 资金账号密码

            default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.

        Example::

            from lumak2 import LkApi, LkAuth, LkAccount

            account = LkAccount("期货公司代码", "资金账号", "资金账号密码")
            api = LkApi(account=account, auth=LkAuth("Orbel用户名", "Orbel密码"))
    )doc";

inline constexpr const char* kLkCtpInit = R"doc(Lumak2 实盘(直连 CTP )账户类.

        Args:
            td_url (str): [必填] 交易前置地址, 如 "tcp://127.0.0.1:10001"

            broker_id (str): [必填] 期货公司代码

            app_id (str): [必填] 客户端 AppID

            auth_code (str): [必填] 客户端认证码

            user_name (str): [必填] 资金账号

            password (str): [必填] 资金账号密码

            default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.

        Example::

            from lumak2 import LkApi, LkAuth, LkCtp

            account = LkCtp(td_url="tcp://127.0.0.1:10001", broker_id="期货公司代码", app_id="AppID",
                auth_code="认证码", user_name="资金账号", password="资金账号密码")
            api = LkApi(account=account, auth=LkAuth("Orbel用户名", "Orbel密码"))
    )doc";

inline constexpr const char* kLkRohonInit = R"doc(Lumak2 融航资管账户类.

        Args:
            td_url (str): [必填] 交易前置地址, 如 "tcp://127.0.0.1:10001"

            broker_id (str): [必填] 期货公司代码

            app_id (str): [必填] 客户端 AppID

            auth_code (str): [必填] 客户端认证码

            user_name (str): [必填] 资金账号

            password (str): [必填] 资金账号密码

            default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.

        Example::

            from lumak2 import LkApi, LkAuth, LkRohon

            account = LkRohon(td_url="tcp://127.0.0.1:10001", broker_id="期货公司代码", app_id="AppID",
                auth_code="认证码", user_name="资金账号", password="资金账号密码")
            api = LkApi(account=account, auth=LkAuth("Orbel用户名", "Orbel密码"))
    )doc";

inline constexpr const char* kLkJeesInit = R"doc(Lumak2 杰宜斯资管账户类.

        Args:
            td_url (str): [必填] 交易前置地址, 如 "tcp://127.0.0.1:10001"

            broker_id (str): [必填] 期货公司代码

            app_id (str): [必填] 客户端 AppID

            auth_code (str): [必填] 客户端认证码

            user_name (str): [必填] 资金账号

            password (str): [必填] 资金账号密码

        Example::

            from lumak2 import LkApi, LkAuth, LkJees

            account = LkJees(td_url="tcp://127.0.0.1:10001", broker_id="期货公司代码", app_id="AppID",
                auth_code="认证码", user_name="资金账号", password="资金账号密码")
            api = LkApi(account=account, auth=LkAuth("Orbel用户名", "Orbel密码"))
    )doc";

inline constexpr const char* kLkYidaInit = R"doc(Lumak2 易达账户类.

        Args:
            td_url (str): [必填] 交易前置地址, 如 "tcp://127.0.0.1:10001"

            broker_id (str): [可选] 期货公司代码

            app_id (str): [必填] 客户端 AppID

            auth_code (str): [必填] 客户端认证码

            user_name (str): [必填] 资金账号

            password (str): [必填] 资金账号密码

        Example::

            from lumak2 import LkApi, LkAuth, LkYida

            account = LkYida(td_url="tcp://127.0.0.1:10001", app_id="AppID",
                auth_code="认证码", user_name="资金账号", password="资金账号密码")
            api = LkApi(account=account, auth=LkAuth("Orbel用户名", "Orbel密码"))
    )doc";

inline constexpr const char* kLkCtpMiniInit = R"doc(Lumak2 CTP MINI 账户类.

        Args:
            td_url (str): [必填] 交易前置地址, 如 "tcp://127.0.0.1:10001"

            broker_id (str): [必填] 期货公司代码

            app_id (str): [必填] 客户端 AppID

            auth_code (str): [必填] 客户端认证码

            user_name (str): [必填] 资金账号

            password (str): [必填] 资金账号密码

        Example::

            from lumak2 import LkApi, LkAuth, LkCtpMini

            account = LkCtpMini(td_url="tcp://127.0.0.1:10001", broker_id="期货公司代码", app_id="AppID",
                auth_code="认证码", user_name="资金账号", password="资金账号密码")
            api = LkApi(account=account, auth=LkAuth("Orbel用户名", "Orbel密码"))
    )doc";

}  // namespace Lumak2::account_doc
