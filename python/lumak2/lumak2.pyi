"""
        .. currentmodule:: lumak2
        .. autosummary::
           :toctree: _generate
           LkApi
           LkAuth
           LkAccount
           LkRizo
           LkRizoStock
           LkSim
           LkCtp
           LkJees
           LkRohon
           LkYida
           TargetPosTask
           LkMarketMaker
    
"""
from __future__ import annotations
import datetime
import typing
__all__: list[str] = ['Account', 'BacktestFinished', 'LkAccount', 'LkApi', 'LkAuth', 'LkBacktest', 'LkBaseAccount', 'LkCtp', 'LkCtpMini', 'LkJees', 'LkMarketMaker', 'LkRizo', 'LkRizoStock', 'LkRohon', 'LkSim', 'LkYida', 'Order', 'Orders', 'Position', 'Positions', 'Quote', 'SecuritiesOrder', 'SecuritiesOrders', 'SecuritiesTrade', 'SecuritiesTrades', 'SecurityAccount', 'SecurityPosition', 'SecurityPositions', 'TargetPosTask', 'Trade', 'Trades', 'TradingStatus']
class LkMarketMaker:
    def __init__(self, api: typing.Any, symbol: str) -> None:
        """
                期货做市策略模板, 创建一个做市策略实例.
        
                Args:
                    api (LkApi): [必填] 做市策略所依赖的 api 实例
        
                    symbol (str): [必填] 做市的合约代码
        """
    def cancel(self, reason: str = '') -> None:
        """
                停止做市策略, 并撤销策略的报价.
        
                Args:
                    reason (str): [可选] 停止的原因
        """
    def set_market_maker(self, *args, **kwargs) -> None:
        """
                动态设置做市报价参数, 策略在下一次 wait_update 时使用新的参数.
        
                Args:
                    quote_spread (int): [必填] 报价价差, 单位为最小变动价位
        
                    quote_volume (int): [必填] 买卖两边各自保持的报价手数
        
                    quote_spread_2 (int): [可选] 第二组报价的价差, 默认为 0
        
                    quote_volume_2 (int): [可选] 第二组报价的手数, 默认为 0
        
                    min_position_volume (int): [可选] 最小持仓手数, 默认为 0
        
                    bid_min_volume (int): [可选] 买一量小于该值时, 买报价后退一档, 0 表示不启用, 默认为 0
        
                    ask_min_volume (int): [可选] 卖一量小于该值时, 卖报价后退一档, 0 表示不启用, 默认为 0
        
                    use_quote_command (bool): [可选] 是否使用交易所的做市报价指令, 默认为 False
        
                    spread_limit (int): [可选] 盘口买卖价差超过该跳数时暂停报价, 默认为 100
        
                    price_limit (int): [可选] 买价或卖价距涨跌停板小于该跳数时暂停报价, 默认为 1
        
                    time_range (list): [必填] 做市时间段, 如 [("091000", "101000"), ("210000", "250000")],
                                       凌晨的夜盘时间写为超过 24 点, 如 "250000" 表示 01:00:00
        
                    net_position_limit (int): [可选] 合约净持仓超过该手数时暂停报价, 默认为 100
        
                    close_profit_limit (float): [可选] 当日累计平仓亏损超过该金额时暂停报价, 默认为 10000
        
                    pause_seconds_when_trade (float): [可选] 报价成交后撤销全部报价并等待的秒数, 0 表示保持报价, 默认为 0
        
                    run_hedge (bool): [可选] 报价成交后是否发出对冲单, 默认为 False
        
                    hedge_instrument_id (str): [可选] 对冲合约, 不设置时为做市合约
        
                    hedge_order_max_price_adjust (int): [可选] 对冲单价格的最大调整跳数: 0 为成交价, 正数向易成交方向调整, 负数反之;
                                                        对冲合约不是做市合约时, 以对冲合约的对手价 (卖出为买一价, 买入为卖一价) 代替成交价
        
                Example::
        
                    # 合约最小变动价位 0.2, 买报价在 3020.0 成交:
                    # hedge_order_max_price_adjust=0: 以 3020.0 卖出对冲
                    # hedge_order_max_price_adjust=1: 以 3019.8 卖出对冲
                    # hedge_order_max_price_adjust=-3: 以 3020.6 卖出对冲
        """
    @property
    def status(self) -> str:
        """
                做市策略的运行状态:
                    * NOT_RUNNING: 未运行
                    * RUNNING: 运行中
                    * PAUSE: 暂停, 暂停条件不再满足后策略自动恢复报价
        
                暂停的原因包括: 尚未设置必填的做市参数 (quote_spread, quote_volume, time_range),
                报价成交后等待 N 秒, 单边市, 买卖价差超过阈值, 买卖价接近涨跌停板,
                净持仓超过阈值, 平仓亏损超过阈值, 不在做市时间段内, 报单被拒绝 (等待后重试).
                具体原因见 status_msg.
        """
    @property
    def status_msg(self) -> str:
        """
        获取当前做市策略的运行状态信息.
        """
class LkBacktest:
    def __init__(self, start_dt: datetime.datetime, end_dt: datetime.datetime) -> None:
        """
                创建 Lumak2 回测类
        
                将该类传入 LkApi 的构造函数, 则策略就会进入回测模式.
        
                Args:
                    start_dt (datetime): 回测起始时间, 如果类型为 date 则指的是交易日, 如果为 datetime 则指的是具体时间点
        
                    end_dt (datetime): 回测结束时间, 如果类型为 date 则指的是交易日, 如果为 datetime 则指的是具体时间点
        """
class BacktestFinished(Exception):
    pass
class LkBaseAccount:
    @property
    def _account_key(self) -> str:
        """
        账户 user_key
        """
class LkAccount(LkBaseAccount):
    def __init__(self, broker_id: str, account_id: str, password: str, default_trading_unit: int = 0, _td_url: str = '') -> None:
        """
        Lumak2实盘类,  通过中继服务器接入券商柜台.
        
                Args:
                    broker_id (str): [必填] 期货公司代码, 支持的期货公司列表请咨询期货公司
        
                    account_id (str): [必填] 资金账号
        
                    password (str): [必填] 资金账号密码
        
                    default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.
        
                Example::
        
                    from lumak2 import LkApi, LkAuth, LkAccount
        
                    account = LkAccount("期货公司代码", "资金账号", "资金账号密码")
                    api = LkApi(account=account, auth=LkAuth("Orbel用户名", "Orbel密码"))
        """
class LkRizo(LkBaseAccount):
    def __init__(self, default_trading_unit: int = 0, _td_url: str = '') -> None:
        """
        Lumak2 Rizo 模拟交易账户类 (期货).
        
                该账户为 Orbel 用户在 Rizo 模拟交易服务上的期货模拟账户, 与用户的 Orbel 账户对应,
                并与其他终端产品共享. 无需用户名和密码, 以 LkAuth 登录的用户身份登录.
        
                Args:
                    default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.
        
                Example::
        
                    from lumak2 import LkApi, LkAuth, LkRizo
        
                    api = LkApi(account=LkRizo(), auth=LkAuth("Orbel用户名", "Orbel密码"))
        """
class LkSim(LkBaseAccount):
    def __init__(self, init_balance: float = 10000000.0, account_id: str = '') -> None:
        """
        Lumak2模拟交易类.
        
                该类实现了一个本地的模拟账户，并且在内部完成撮合交易，在回测模式下，只能使用 LkSim 账户来交易。
        
                Args:
                    init_balance (float): [可选] 初始资金, 默认为 10000000
        
                    account_id (str): [可选] 账户 ID, 默认为空, 此时以 "LkSim#" 加进程内编号作为账户标识;
                        指定的账户 ID 不能以 "LkSim#" 开头, 同一个 LkApi 中的账户 ID 不能重复
        
                Example::
        
                    from lumak2 import LkApi, LkAuth, LkSim
        
                    sim = LkSim(init_balance=1000000)
                    api = LkApi(account=sim, auth=LkAuth("Orbel用户名", "Orbel密码"))
        """
    def get_commission(self, symbol: str, type: str = 'ALL') -> float:
        """
        获取指定合约模拟交易的每手手续费.
        
                Args:
                    symbol (str): [必填] 合约代码
        
                    type (str): [可选] 手续费类型 "ALL" / "OPEN" / "CLOSE" / "CLOSETODAY";
                        "ALL" (默认) 返回合约的系统默认手续费, 不受 set_commission 影响;
                        "OPEN" / "CLOSE" / "CLOSETODAY" 返回成交实际收取的该类手续费 (set_commission
                        设置的值, 未设置时为系统默认手续费); 非上期所合约的 CLOSETODAY 报错
        
                Returns:
                    float: 每手手续费
        """
    def get_margin(self, symbol: str) -> float:
        """
        获取指定合约模拟交易的每手保证金.
        
                未设置时为保证金率 x 昨结算价 x 合约乘数. 持仓占用的保证金: 当日新开仓按开仓价计算,
                当日结算后按结算价计算.
        
                Args:
                    symbol (str): [必填] 合约代码
        
                Returns:
                    float: 每手保证金
        """
    def set_commission(self, symbol: str, commission: float, type: str = 'ALL') -> float:
        """
        设置指定合约模拟交易的每手手续费.
        
                Args:
                    symbol (str): [必填] 合约代码
        
                    commission (float): [必填] 每手手续费
        
                    type (str): [可选] 手续费类型, 未设置的类型使用默认手续费:
                        * "ALL": 开仓与平仓手续费相同 (默认)
        
                        * "OPEN": 开仓手续费
        
                        * "CLOSE": 平仓手续费 (上期所合约为平昨手续费)
        
                        * "CLOSETODAY": 平今手续费, 只支持上期所合约, 其他合约报错
        
                Returns:
                    float: 设置的每手手续费
        
                Example::
        
                    sim = LkSim()
                    api = LkApi(account=sim, auth=LkAuth("Orbel用户名", "Orbel密码"))
                    sim.set_commission("SHFE.cu2601", 50)
                    print(sim.get_commission("SHFE.cu2601", "OPEN"))  # 50.0, 开仓按 50 收取
                    print(sim.get_commission("SHFE.cu2601"))  # "ALL": 合约的系统默认手续费, 不是 50
        """
    def set_margin(self, symbol: str, margin: float) -> float:
        """
        设置指定合约模拟交易的每手保证金.
        
                Args:
                    symbol (str): [必填] 合约代码 (只支持期货合约)
        
                    margin (float): [必填] 每手保证金
        
                Returns:
                    float: 设置的每手保证金
        
                Example::
        
                    sim = LkSim()
                    api = LkApi(account=sim, auth=LkAuth("Orbel用户名", "Orbel密码"))
                    sim.set_margin("SHFE.cu2601", 26000)
                    print(sim.get_margin("SHFE.cu2601"))
        """
    @property
    def lumak_stat(self) -> dict:
        """
        回测时间内账户交易信息统计结果，其中包含以下字段:
                    * init_balance (float): 起始资金
        
                    * balance (float): 结束资金
        
                    * max_drawdown (float): 最大回撤
        
                    * profit_loss_ratio (float): 盈亏额比例
        
                    * winning_rate (float): 胜率
        
                    * ror (float): 收益率
        
                    * annual_yield (float): 年化收益率
        
                    * sharpe_ratio (float): 年化夏普率
        
                    * lumak_punchline (str): Lumak点评
        
                注意：该字段在回测前也能获取到，不过都是初始值，只有在回测结束后才能获取到真实的回测结果，回测过程中该字段不会实时更新
        """
class LkCtp(LkBaseAccount):
    def __init__(self, td_url: str = '', broker_id: str = '', app_id: str = '', auth_code: str = '', user_name: str = '', password: str = '', default_trading_unit: int = 0) -> None:
        """
        Lumak2 实盘(直连 CTP )账户类.
        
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
        """
class LkRohon(LkBaseAccount):
    def __init__(self, td_url: str = '', broker_id: str = '', app_id: str = '', auth_code: str = '', user_name: str = '', password: str = '', default_trading_unit: int = 0) -> None:
        """
        Lumak2 融航资管账户类.
        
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
        """
class LkJees(LkBaseAccount):
    def __init__(self, td_url: str = '', broker_id: str = '', app_id: str = '', auth_code: str = '', user_name: str = '', password: str = '') -> None:
        """
        Lumak2 杰宜斯资管账户类.
        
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
        """
class LkYida(LkBaseAccount):
    def __init__(self, td_url: str = '', broker_id: str = '', app_id: str = '', auth_code: str = '', user_name: str = '', password: str = '') -> None:
        """
        Lumak2 易达账户类.
        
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
        """
class LkCtpMini(LkBaseAccount):
    def __init__(self, td_url: str = '', broker_id: str = '', app_id: str = '', auth_code: str = '', user_name: str = '', password: str = '') -> None:
        """
        Lumak2 CTP MINI 账户类.
        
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
        """
class LkRizoStock(LkBaseAccount):
    def __init__(self, default_trading_unit: int = 0, _td_url: str = '') -> None:
        """
        Lumak2 Rizo 模拟交易账户类 (股票).
        
                该账户为 Orbel 用户在 Rizo 模拟交易服务上的股票模拟账户, 与用户的 Orbel 账户对应.
                无需用户名和密码, 以 LkAuth 登录的用户身份登录. 以该账户为唯一账户时, LkApi 的
                insert_order, cancel_order, get_account, get_position, get_order, get_trade 使用股票形式.
        
                Args:
                    default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.
        
                Example::
        
                    from lumak2 import LkApi, LkAuth, LkRizoStock
        
                    api = LkApi(account=LkRizoStock(), auth=LkAuth("Orbel用户名", "Orbel密码"))
        """
class TargetPosTask:
    def __init__(self, api: typing.Any, symbol: str, price: typing.Any = 'ACTIVE', offset_priority: str = '今昨,开', account: typing.Any = None, trading_unit: int = 0) -> None:
        """
                创建目标持仓task实例，负责调整归属于该task的持仓 **(默认为整个账户的该合约净持仓)**.
        
                Args:
                    api (LkApi): LkApi实例，该task依托于指定api下单/撤单
        
                    symbol (str): 负责调整的合约代码
        
                    price (str / Callable): [可选]下单方式, 默认为 "ACTIVE"
                        * "ACTIVE"：对价下单，在持仓调整过程中，若下单方向为买，对价为卖一价；若下单方向为卖，对价为买一价。
                        * "PASSIVE"：排队价下单，在持仓调整过程中，若下单方向为买，排队价为买一价；若下单方向为卖，排队价为卖一价。
                        * Callable[[str], Union[float, int]]: 函数参数为下单方向，函数返回值是下单价格。
        
                    offset_priority (str): [可选]开平仓顺序，昨=平昨仓，今=平今仓，开=开仓，逗号=等待之前操作完成
                                           对于下单指令区分平今/昨的交易所（如上期所），按照今/昨仓的数量计算是否能平今/昨仓
                                           对于下单指令不区分平今/昨的交易所（如中金所），按照“先平当日新开仓，再平历史仓”的规则计算是否能平今/昨仓
                                           * "今昨,开" 表示先平今仓，再平昨仓，等待平仓完成后开仓，对于没有单向大边的品种避免了开仓保证金不足
                                           * "今昨开" 表示先平今仓，再平昨仓，并开仓，所有指令同时发出，适合有单向大边的品种
                                           * "昨开" 表示先平昨仓，再开仓，禁止平今仓，适合股指这样平今手续费较高的品种
                                           * "开" 表示只开仓，不平仓，适合需要进行锁仓操作的品种
        
                    trading_unit (int): [可选]交易单元编号
        
                同一账户同一合约 (及交易单元) 只有一个 task: 再次创建时返回的是第一次创建的 task,
                其下单方式 (price) 与开平仓顺序仍是第一次给的, 此次给的另一个 price 不起作用.
        
                Example::
        
                    from lumak2 import LkApi, LkAuth, TargetPosTask
        
                    def get_price(direction):
                        # 在 BUY 时使用买一价加一档价格，SELL 时使用卖一价减一档价格
                        if direction == "BUY":
                            price = quote.bid_price1 + quote.price_tick
                        else:
                            price = quote.ask_price1 - quote.price_tick
                        # 如果 price 价格是 nan，使用最新价报单
                        if price != price:
                            price = quote.last_price
                        return price
        
                    api = LkApi(auth=LkAuth("user name", "password"))
                    symbol = api.query_cont_quotes(product_id="rb")[0]  # 螺纹钢主力合约对应的合约
                    quote = api.get_quote(symbol)
                    target_pos = TargetPosTask(api, symbol, price=get_price)
                    while True:
                        api.wait_update()
                        target_pos.set_target_volume(5)
        """
    def set_target_volume(self, volume: int) -> None:
        """
                设置目标持仓手数.
        
                Args:
                    volume (int): 目标持仓手数，正数表示多头，负数表示空头，0表示空仓
        """
class Quote:
    def __repr__(self) -> str:
        ...
    def _get_amount(self, arg0: bool) -> float:
        ...
    def _get_ask_price1(self, arg0: bool) -> float:
        ...
    def _get_ask_price2(self, arg0: bool) -> float:
        ...
    def _get_ask_price3(self, arg0: bool) -> float:
        ...
    def _get_ask_price4(self, arg0: bool) -> float:
        ...
    def _get_ask_price5(self, arg0: bool) -> float:
        ...
    def _get_ask_volume1(self, arg0: bool) -> int:
        ...
    def _get_ask_volume2(self, arg0: bool) -> int:
        ...
    def _get_ask_volume3(self, arg0: bool) -> int:
        ...
    def _get_ask_volume4(self, arg0: bool) -> int:
        ...
    def _get_ask_volume5(self, arg0: bool) -> int:
        ...
    def _get_average(self, arg0: bool) -> float:
        ...
    def _get_bid_price1(self, arg0: bool) -> float:
        ...
    def _get_bid_price2(self, arg0: bool) -> float:
        ...
    def _get_bid_price3(self, arg0: bool) -> float:
        ...
    def _get_bid_price4(self, arg0: bool) -> float:
        ...
    def _get_bid_price5(self, arg0: bool) -> float:
        ...
    def _get_bid_volume1(self, arg0: bool) -> int:
        ...
    def _get_bid_volume2(self, arg0: bool) -> int:
        ...
    def _get_bid_volume3(self, arg0: bool) -> int:
        ...
    def _get_bid_volume4(self, arg0: bool) -> int:
        ...
    def _get_bid_volume5(self, arg0: bool) -> int:
        ...
    def _get_close(self, arg0: bool) -> float:
        ...
    def _get_commission(self, arg0: bool) -> float:
        ...
    def _get_datetime(self, arg0: bool) -> str:
        ...
    def _get_delivery_month(self, arg0: bool) -> int:
        ...
    def _get_delivery_year(self, arg0: bool) -> int:
        ...
    def _get_exchange_id(self, arg0: bool) -> str:
        ...
    def _get_expired(self, arg0: bool) -> bool:
        ...
    def _get_highest(self, arg0: bool) -> float:
        ...
    def _get_instrument_id(self, arg0: bool) -> str:
        ...
    def _get_instrument_name(self, arg0: bool) -> str:
        ...
    def _get_last_price(self, arg0: bool) -> float:
        ...
    def _get_lower_limit(self, arg0: bool) -> float:
        ...
    def _get_lowest(self, arg0: bool) -> float:
        ...
    def _get_margin(self, arg0: bool) -> float:
        ...
    def _get_open(self, arg0: bool) -> float:
        ...
    def _get_open_interest(self, arg0: bool) -> int:
        ...
    def _get_pre_close(self, arg0: bool) -> float:
        ...
    def _get_pre_open_interest(self, arg0: bool) -> int:
        ...
    def _get_pre_settlement(self, arg0: bool) -> float:
        ...
    def _get_price_decs(self, arg0: bool) -> int:
        ...
    def _get_price_tick(self, arg0: bool) -> float:
        ...
    def _get_product_id(self, arg0: bool) -> str:
        ...
    def _get_settlement(self, arg0: bool) -> float:
        ...
    def _get_strike_price(self, arg0: bool) -> float:
        ...
    def _get_symbol(self, arg0: bool) -> str:
        ...
    def _get_underlying_symbol(self, arg0: bool) -> str:
        ...
    def _get_upper_limit(self, arg0: bool) -> float:
        ...
    def _get_volume(self, arg0: bool) -> int:
        ...
    def _get_volume_multiple(self, arg0: bool) -> float:
        ...
    @property
    def _key(self) -> str:
        """
        行情对象在 Lumak2 内部的唯一索引
        """
    @property
    def amount(self) -> float:
        """
        成交额.
        """
    @property
    def ask_price1(self) -> float:
        """
        卖一价.
        """
    @property
    def ask_price2(self) -> float:
        """
        卖二价.
        """
    @property
    def ask_price3(self) -> float:
        """
        卖三价.
        """
    @property
    def ask_price4(self) -> float:
        """
        卖四价.
        """
    @property
    def ask_price5(self) -> float:
        """
        卖五价.
        """
    @property
    def ask_volume1(self) -> int:
        """
        卖一量.
        """
    @property
    def ask_volume2(self) -> int:
        """
        卖二量.
        """
    @property
    def ask_volume3(self) -> int:
        """
        卖三量.
        """
    @property
    def ask_volume4(self) -> int:
        """
        卖四量.
        """
    @property
    def ask_volume5(self) -> int:
        """
        卖五量.
        """
    @property
    def average(self) -> float:
        """
        当日均价.
        """
    @property
    def bid_price1(self) -> float:
        """
        买一价.
        """
    @property
    def bid_price2(self) -> float:
        """
        买二价.
        """
    @property
    def bid_price3(self) -> float:
        """
        买三价.
        """
    @property
    def bid_price4(self) -> float:
        """
        买四价.
        """
    @property
    def bid_price5(self) -> float:
        """
        买五价.
        """
    @property
    def bid_volume1(self) -> int:
        """
        买一量.
        """
    @property
    def bid_volume2(self) -> int:
        """
        买二量.
        """
    @property
    def bid_volume3(self) -> int:
        """
        买三量.
        """
    @property
    def bid_volume4(self) -> int:
        """
        买四量.
        """
    @property
    def bid_volume5(self) -> int:
        """
        买五量.
        """
    @property
    def close(self) -> float:
        """
        当日收盘价.
        """
    @property
    def commission(self) -> float:
        """
        预估单手手续费.
        """
    @property
    def datetime(self) -> str:
        ...
    @property
    def delivery_month(self) -> int:
        """
        期货交割日月份，只对期货品种有效.
        """
    @property
    def delivery_year(self) -> int:
        """
        期货交割日年份，只对期货品种有效.
        """
    @property
    def exchange_id(self) -> str:
        """
        交易所代码
        """
    @property
    def exercise_type(self) -> str:
        ...
    @property
    def expire_datetime(self) -> float:
        """
        最后交易时间.
        """
    @property
    def expire_rest_days(self) -> int:
        """
        获取当前时间到下市时间之间的天数
        """
    @property
    def expired(self) -> bool:
        """
        合约是否已下市.
        """
    @property
    def highest(self) -> float:
        """
        当日最高价.
        """
    @property
    def ins_class(self) -> str:
        ...
    @property
    def instrument_id(self) -> str:
        """
        合约代码.
        """
    @property
    def instrument_name(self) -> str:
        """
        合约中文名.
        """
    @property
    def last_exercise_datetime(self) -> float:
        ...
    @property
    def last_price(self) -> float:
        """
        最新价.
        """
    @property
    def lower_limit(self) -> float:
        """
        跌停价.
        """
    @property
    def lowest(self) -> float:
        """
        当日最低价.
        """
    @property
    def margin(self) -> float:
        """
        预估单手保证金: 保证金率 x 昨结算价 x 合约乘数. 当日新开仓按开仓价计算, 结算后按结算价计算.
        """
    @property
    def open(self) -> float:
        """
        当日开盘价.
        """
    @property
    def open_interest(self) -> int:
        """
        持仓量.
        """
    @property
    def option_class(self) -> str:
        ...
    @property
    def pre_close(self) -> float:
        """
        昨收盘价.
        """
    @property
    def pre_open_interest(self) -> int:
        """
        昨持仓量.
        """
    @property
    def pre_settlement(self) -> float:
        """
        昨结算价.
        """
    @property
    def price_decs(self) -> int:
        """
        合约价格小数位数.
        """
    @property
    def price_tick(self) -> float:
        """
        合约价格变动单位.
        """
    @property
    def product_id(self) -> str:
        """
        品种代码.
        """
    @property
    def settlement(self) -> float:
        """
        结算价.
        """
    @property
    def strike_price(self) -> float:
        """
        行权价.
        """
    @property
    def symbol(self) -> str:
        """
        合约代码.
        """
    @property
    def trading_time(self) -> dict:
        ...
    @property
    def underlying_symbol(self) -> str:
        """
        主力合约.
        """
    @property
    def upper_limit(self) -> float:
        """
        涨停价.
        """
    @property
    def volume(self) -> int:
        """
        成交量.
        """
    @property
    def volume_multiple(self) -> float:
        """
        合约乘数.
        """
class TradingStatus:
    @property
    def symbol(self) -> str:
        """
        合约代码
        """
    @property
    def trade_status(self) -> str:
        """
        交易状态, 对于每个在交易所交易的品种，它在任意时刻都处于以下三种状态之一.
        
              * AUCTIONORDERING : 集合竞价报单, 允许用户报单, 报单不会立即成交, 而是等到集合竞价撮合阶段成交
        
              * CONTINOUS : 连续交易. 主要的交易时段
        
              * NOTRADING : 非交易时段, 例如午休时间、收盘时间、集合竞价撮合. 不允许用户报单
        """
class Order:
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        ...
    def _get__user_key(self, arg0: bool) -> str:
        ...
    def _get_exchange_id(self, arg0: bool) -> str:
        ...
    def _get_exchange_order_id(self, arg0: bool) -> str:
        ...
    def _get_insert_date_time(self, arg0: bool) -> int:
        ...
    def _get_instrument_id(self, arg0: bool) -> str:
        ...
    def _get_investor_id(self, arg0: bool) -> str:
        ...
    def _get_last_msg(self, arg0: bool) -> str:
        ...
    def _get_limit_price(self, arg0: bool) -> float:
        ...
    def _get_order_id(self, arg0: bool) -> str:
        ...
    def _get_status(self, arg0: bool) -> str:
        ...
    def _get_unit_id(self, arg0: bool) -> int:
        ...
    def _get_volume_left(self, arg0: bool) -> int:
        ...
    def _get_volume_orign(self, arg0: bool) -> int:
        ...
    @property
    def _key(self) -> str:
        """
        委托单在 Lumak2 内部的唯一索引
        """
    @property
    def _user_key(self) -> str:
        """
        多账户中用于区分用户.
        """
    @property
    def direction(self) -> str:
        """
        下单方向, BUY=买, SELL=卖.
        """
    @property
    def exchange_id(self) -> str:
        """
        交易所.
        """
    @property
    def exchange_order_id(self) -> str:
        """
        交易所单号.
        """
    @property
    def insert_date_time(self) -> int:
        """
        下单时间.
        """
    @property
    def instrument_id(self) -> str:
        """
        委托合约代码.
        """
    @property
    def investor_id(self) -> str:
        """
        投资者帐号.
        """
    @property
    def is_dead(self) -> bool:
        """
        委托单是否确定已死亡（以后一定不会再产生成交）(注意，False 不代表委托单还存活，有可能交易所回来的信息还在路上或者丢掉了)
        """
    @property
    def is_error(self) -> bool:
        """
        委托单是否确定是错单（即下单失败，一定不会有成交）(注意，返回 False 不代表确定不是错单，有可能交易所回来的信息还在路上或者丢掉了)
        """
    @property
    def is_online(self) -> bool:
        """
        委托单是否确定已报入交易所并等待成交 (注意，返回 False 不代表确定未报入交易所，有可能交易所回来的信息还在路上或者丢掉了)
        """
    @property
    def last_msg(self) -> str:
        """
        委托单状态信息.
        """
    @property
    def limit_price(self) -> float:
        """
        委托价格.
        """
    @property
    def offset(self) -> str:
        """
        开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.
        """
    @property
    def order_id(self) -> str:
        """
        委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的, 不同柜台的委托单号规则:
        
                * :py:class:`~lumak2.LkSim` : 委托单号为自增长序列, 如 "0"、"1" 
        
                * :py:class:`~lumak2.LkRizo` : Rizo模拟柜台, 委托单号规则为: **当前连接 session_id + 自增长序列 + 交易单元编号**, 中间使用点号 "." 进行分割
        
                * :py:class:`~lumak2.LkAccount` : 中继实盘同Rizo模拟柜台 :py:class:`~lumak2.LkRizo`
        
                * :py:class:`~lumak2.LkCtp` : 直连 CTP 柜台, 委托单号规则为: **报单引用类型 + 连接 session_id + CTP 前置编号**, 中间使用 "|" 进行分割 
        
                * :py:class:`~lumak2.LkRohon` : 融航资管柜台同直连 CTP 柜台 :py:class:`~lumak2.LkRohon`
        
                * :py:class:`~lumak2.LkJees` : 杰宜斯资管柜台 :py:class:`~lumak2.LkJees`
        """
    @property
    def price_type(self) -> str:
        """
        价格类型, ANY=市价, LIMIT=限价.
        """
    @property
    def status(self) -> str:
        ...
    @property
    def time_condition(self) -> str:
        """
        时间条件, IOC=立即完成，否则撤销, GFS=本节有效, GFD=当日有效, GTC=撤销前有效, GFA=集合竞价有效.
        """
    @property
    def trade_price(self) -> float:
        """
        平均成交价
        """
    @property
    def unit_id(self) -> int:
        """
        交易单元.
        """
    @property
    def volume_condition(self) -> str:
        """
        手数条件, ANY=任何数量, MIN=最小数量, ALL=全部数量.
        """
    @property
    def volume_left(self) -> int:
        """
        未成交手数.
        """
    @property
    def volume_orign(self) -> int:
        """
        总报单手数.
        """
class Orders:
    def __bool__(self) -> bool:
        """
        Check whether the map is nonempty
        """
    def __contains__(self, arg0: typing.Any) -> bool:
        ...
    def __delitem__(self, arg0: typing.Any) -> None:
        ...
    def __getitem__(self, arg0: str) -> typing.Any:
        ...
    def __init__(self) -> None:
        ...
    def __iter__(self) -> typing.Iterator:
        ...
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        """
        Return the canonical string representation of this map.
        """
    def __setitem__(self, arg0: typing.Any, arg1: typing.Any) -> None:
        ...
    def __str__(self) -> str:
        ...
    def items(self) -> typing.ItemsView:
        ...
    def keys(self) -> typing.KeysView:
        ...
    def values(self) -> typing.ValuesView:
        ...
    @property
    def _keys(self) -> list:
        ...
    @property
    def _unit_id(self) -> int:
        ...
    @property
    def _user_key(self) -> str:
        """
        多账户中用于区分用户
        """
class Trade:
    def __getitem__(self, arg0: str) -> str:
        ...
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        ...
    def _get__user_key(self, arg0: bool) -> str:
        ...
    def _get_exchange_id(self, arg0: bool) -> str:
        ...
    def _get_exchange_trade_id(self, arg0: bool) -> str:
        ...
    def _get_instrument_id(self, arg0: bool) -> str:
        ...
    def _get_order_id(self, arg0: bool) -> str:
        ...
    def _get_price(self, arg0: bool) -> float:
        ...
    def _get_trade_id(self, arg0: bool) -> str:
        ...
    def _get_volume(self, arg0: bool) -> int:
        ...
    @property
    def _user_key(self) -> str:
        """
        多账户中用于区分用户.
        """
    @property
    def direction(self) -> str:
        """
        下单方向, BUY=买, SELL=卖.
        """
    @property
    def exchange_id(self) -> str:
        """
        交易所.
        """
    @property
    def exchange_trade_id(self) -> str:
        """
        交易所成交编号.
        """
    @property
    def instrument_id(self) -> str:
        """
        交易所内的合约代码.
        """
    @property
    def offset(self) -> str:
        """
        开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.
        """
    @property
    def order_id(self) -> str:
        """
        委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的.
        """
    @property
    def price(self) -> float:
        """
        成交价格.
        """
    @property
    def trade_date_time(self) -> int:
        """
        成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.
        """
    @property
    def trade_id(self) -> str:
        """
        成交ID.
        """
    @property
    def volume(self) -> int:
        """
        成交手数.
        """
class Trades:
    def __bool__(self) -> bool:
        """
        Check whether the map is nonempty
        """
    def __contains__(self, arg0: typing.Any) -> bool:
        ...
    def __delitem__(self, arg0: typing.Any) -> None:
        ...
    def __getitem__(self, arg0: str) -> typing.Any:
        ...
    def __init__(self) -> None:
        ...
    def __iter__(self) -> typing.Iterator:
        ...
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        """
        Return the canonical string representation of this map.
        """
    def __setitem__(self, arg0: typing.Any, arg1: typing.Any) -> None:
        ...
    def __str__(self) -> str:
        ...
    def items(self) -> typing.ItemsView:
        ...
    def keys(self) -> typing.KeysView:
        ...
    def values(self) -> typing.ValuesView:
        ...
    @property
    def _keys(self) -> list:
        ...
    @property
    def _unit_id(self) -> int:
        ...
    @property
    def _user_key(self) -> str:
        """
        多账户中用于区分用户
        """
class Account:
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        ...
    def _get__user_key(self, arg0: bool) -> str:
        ...
    def _get_available(self, arg0: bool) -> float:
        ...
    def _get_balance(self, arg0: bool) -> float:
        ...
    def _get_client_equity(self, arg0: bool) -> float:
        ...
    def _get_close_profit(self, arg0: bool) -> float:
        ...
    def _get_commission(self, arg0: bool) -> float:
        ...
    def _get_ctp_available(self, arg0: bool) -> float:
        ...
    def _get_ctp_balance(self, arg0: bool) -> float:
        ...
    def _get_currency(self, arg0: bool) -> str:
        ...
    def _get_deposit(self, arg0: bool) -> float:
        ...
    def _get_float_profit(self, arg0: bool) -> float:
        ...
    def _get_frozen_commission(self, arg0: bool) -> float:
        ...
    def _get_frozen_margin(self, arg0: bool) -> float:
        ...
    def _get_frozen_premium(self, arg0: bool) -> float:
        ...
    def _get_investor_id(self, arg0: bool) -> str:
        ...
    def _get_margin(self, arg0: bool) -> float:
        ...
    def _get_market_value(self, arg0: bool) -> float:
        ...
    def _get_position_profit(self, arg0: bool) -> float:
        ...
    def _get_pre_balance(self, arg0: bool) -> float:
        ...
    def _get_premium(self, arg0: bool) -> float:
        ...
    def _get_risk_ratio(self, arg0: bool) -> float:
        ...
    def _get_withdraw(self, arg0: bool) -> float:
        ...
    @property
    def _key(self) -> str:
        """
        账户对象在 Lumak2 内部的唯一索引
        """
    @property
    def _user_key(self) -> str:
        """
        多账户中用于区分用户
        """
    @property
    def available(self) -> float:
        """
        可用资金（可用资金 = 账户权益 - 冻结保证金 - 保证金 - 冻结权利金 - 冻结手续费 - 期权市值）.
        """
    @property
    def balance(self) -> float:
        """
        账户权益.
        """
    @property
    def client_equity(self) -> float:
        """
        客户权益.
        """
    @property
    def close_profit(self) -> float:
        """
        本交易日内平仓盈亏.
        """
    @property
    def commission(self) -> float:
        """
        本交易日内交纳的手续费.
        """
    @property
    def ctp_available(self) -> float:
        """
        期货公司返回的available.
        """
    @property
    def ctp_balance(self) -> float:
        """
        期货公司返回的balance.
        """
    @property
    def currency(self) -> str:
        """
         币种.
        """
    @property
    def deposit(self) -> float:
        """
        入金金额.
        """
    @property
    def float_profit(self) -> float:
        """
        浮动盈亏.
        """
    @property
    def frozen_commission(self) -> float:
        """
        冻结手续费.
        """
    @property
    def frozen_margin(self) -> float:
        """
        冻结保证金.
        """
    @property
    def frozen_premium(self) -> float:
        """
        冻结权利金.
        """
    @property
    def investor_id(self) -> str:
        """
        投资者帐号.
        """
    @property
    def margin(self) -> float:
        """
        保证金占用.
        """
    @property
    def market_value(self) -> float:
        """
        期权市值 (期权权利方市值 - 期权义务方市值).
        """
    @property
    def position_profit(self) -> float:
        """
        持仓盈亏.
        """
    @property
    def pre_balance(self) -> float:
        """
        昨日账户权益(不包含期权).
        """
    @property
    def premium(self) -> float:
        """
        本交易日内收支的权利金 (买入期权支付为负, 卖出期权收取为正).
        """
    @property
    def risk_ratio(self) -> float:
        """
        风险度.
        """
    @property
    def withdraw(self) -> float:
        """
        出金金额.
        """
class Position:
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        ...
    def _get__user_key(self, arg0: bool) -> str:
        ...
    def _get_close_profit(self, arg0: bool) -> float:
        ...
    def _get_exchange_id(self, arg0: bool) -> str:
        ...
    def _get_float_profit(self, arg0: bool) -> float:
        ...
    def _get_float_profit_long(self, arg0: bool) -> float:
        ...
    def _get_float_profit_short(self, arg0: bool) -> float:
        ...
    def _get_instrument_id(self, arg0: bool) -> str:
        ...
    def _get_investor_id(self, arg0: bool) -> str:
        ...
    def _get_margin(self, arg0: bool) -> float:
        ...
    def _get_margin_long(self, arg0: bool) -> float:
        ...
    def _get_margin_short(self, arg0: bool) -> float:
        ...
    def _get_market_value_long(self, arg0: bool) -> float:
        ...
    def _get_market_value_short(self, arg0: bool) -> float:
        ...
    def _get_open_cost_long(self, arg0: bool) -> float:
        ...
    def _get_open_cost_short(self, arg0: bool) -> float:
        ...
    def _get_open_price_long(self, arg0: bool) -> float:
        ...
    def _get_open_price_short(self, arg0: bool) -> float:
        ...
    def _get_pos(self, arg0: bool) -> int:
        ...
    def _get_pos_long(self, arg0: bool) -> int:
        ...
    def _get_pos_long_his(self, arg0: bool) -> int:
        ...
    def _get_pos_long_today(self, arg0: bool) -> int:
        ...
    def _get_pos_short(self, arg0: bool) -> int:
        ...
    def _get_pos_short_his(self, arg0: bool) -> int:
        ...
    def _get_pos_short_today(self, arg0: bool) -> int:
        ...
    def _get_position_cost_long(self, arg0: bool) -> float:
        ...
    def _get_position_cost_short(self, arg0: bool) -> float:
        ...
    def _get_position_price_long(self, arg0: bool) -> float:
        ...
    def _get_position_price_short(self, arg0: bool) -> float:
        ...
    def _get_position_profit(self, arg0: bool) -> float:
        ...
    def _get_position_profit_long(self, arg0: bool) -> float:
        ...
    def _get_position_profit_short(self, arg0: bool) -> float:
        ...
    def _get_symbol(self, arg0: bool) -> str:
        ...
    def _get_unit_id(self, arg0: bool) -> int:
        ...
    def _get_volume_long(self, arg0: bool) -> int:
        ...
    def _get_volume_long_frozen_his(self, arg0: bool) -> int:
        ...
    def _get_volume_long_frozen_today(self, arg0: bool) -> int:
        ...
    def _get_volume_long_his(self, arg0: bool) -> int:
        ...
    def _get_volume_long_today(self, arg0: bool) -> int:
        ...
    def _get_volume_long_yd(self, arg0: bool) -> int:
        ...
    def _get_volume_short(self, arg0: bool) -> int:
        ...
    def _get_volume_short_frozen_his(self, arg0: bool) -> int:
        ...
    def _get_volume_short_frozen_today(self, arg0: bool) -> int:
        ...
    def _get_volume_short_his(self, arg0: bool) -> int:
        ...
    def _get_volume_short_today(self, arg0: bool) -> int:
        ...
    def _get_volume_short_yd(self, arg0: bool) -> int:
        ...
    @property
    def _key(self) -> str:
        """
        持仓对象在 Lumak2 内部的唯一索引
        """
    @property
    def _user_key(self) -> str:
        """
        多账户中用于区分用户
        """
    @property
    def close_profit(self) -> float:
        """
        平仓盈亏.
        """
    @property
    def exchange_id(self) -> str:
        """
        交易所.
        """
    @property
    def float_profit(self) -> float:
        """
        浮动盈亏.
        """
    @property
    def float_profit_long(self) -> float:
        """
        多头浮动盈亏.
        """
    @property
    def float_profit_short(self) -> float:
        """
        空头浮动盈亏.
        """
    @property
    def instrument_id(self) -> str:
        """
        合约代码.
        """
    @property
    def investor_id(self) -> str:
        """
        投资者帐号.
        """
    @property
    def margin(self) -> float:
        """
        占用保证金.
        """
    @property
    def margin_long(self) -> float:
        """
        多头占用保证金.
        """
    @property
    def margin_short(self) -> float:
        """
        空头占用保证金.
        """
    @property
    def market_value_long(self) -> float:
        """
        期权权利方市值.
        """
    @property
    def market_value_short(self) -> float:
        """
        期权义务方市值.
        """
    @property
    def open_cost_long(self) -> float:
        """
        多头开仓成本.
        """
    @property
    def open_cost_short(self) -> float:
        """
        空头开仓成本.
        """
    @property
    def open_price_long(self) -> float:
        """
        多头开仓均价.
        """
    @property
    def open_price_short(self) -> float:
        """
        空头开仓均价.
        """
    @property
    def pos(self) -> int:
        """
        净持仓手数.
        """
    @property
    def pos_long(self) -> int:
        """
        多头手数.
        """
    @property
    def pos_long_his(self) -> int:
        """
        多头老仓手数.
        """
    @property
    def pos_long_today(self) -> int:
        """
        多头今仓手数.
        """
    @property
    def pos_short(self) -> int:
        """
        空头手数.
        """
    @property
    def pos_short_his(self) -> int:
        """
        空头老仓手数.
        """
    @property
    def pos_short_today(self) -> int:
        """
        空头今仓手数.
        """
    @property
    def position_cost_long(self) -> float:
        """
        多头持仓成本.
        """
    @property
    def position_cost_short(self) -> float:
        """
        空头持仓成本.
        """
    @property
    def position_price_long(self) -> float:
        """
        多头持仓均价.
        """
    @property
    def position_price_short(self) -> float:
        """
        空头持仓均价.
        """
    @property
    def position_profit(self) -> float:
        """
        持仓盈亏 （持仓盈亏: 相对于上一交易日结算价的盈亏），期权持仓盈亏为 0.
        """
    @property
    def position_profit_long(self) -> float:
        """
        多头持仓盈亏.
        """
    @property
    def position_profit_short(self) -> float:
        """
        空头持仓盈亏.
        """
    @property
    def symbol(self) -> str:
        """
        合约代码.
        """
    @property
    def unit_id(self) -> int:
        """
        交易单元.
        """
    @property
    def volume_long(self) -> int:
        """
        多头手数.
        """
    @property
    def volume_long_frozen_his(self) -> int:
        """
        多头老仓冻结.
        """
    @property
    def volume_long_frozen_today(self) -> int:
        """
        多头今仓冻结.
        """
    @property
    def volume_long_his(self) -> int:
        """
        多头老仓手数.
        """
    @property
    def volume_long_today(self) -> int:
        """
        多头今仓手数.
        """
    @property
    def volume_long_yd(self) -> int:
        """
        昨多仓手数.
        """
    @property
    def volume_short(self) -> int:
        """
        空头手数.
        """
    @property
    def volume_short_frozen_his(self) -> int:
        """
        空头老仓冻结.
        """
    @property
    def volume_short_frozen_today(self) -> int:
        """
        空头今仓冻结.
        """
    @property
    def volume_short_his(self) -> int:
        """
        空头老仓手数.
        """
    @property
    def volume_short_today(self) -> int:
        """
        空头今仓手数.
        """
    @property
    def volume_short_yd(self) -> int:
        """
        昨空仓手数.
        """
class Positions:
    def __bool__(self) -> bool:
        """
        Check whether the map is nonempty
        """
    def __contains__(self, arg0: typing.Any) -> bool:
        ...
    def __delitem__(self, arg0: typing.Any) -> None:
        ...
    def __getitem__(self, arg0: str) -> typing.Any:
        ...
    def __init__(self) -> None:
        ...
    def __iter__(self) -> typing.Iterator:
        ...
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        """
        Return the canonical string representation of this map.
        """
    def __setitem__(self, arg0: typing.Any, arg1: typing.Any) -> None:
        ...
    def __str__(self) -> str:
        ...
    def items(self) -> typing.ItemsView:
        ...
    def keys(self) -> typing.KeysView:
        ...
    def values(self) -> typing.ValuesView:
        ...
    @property
    def _keys(self) -> list:
        ...
    @property
    def _unit_id(self) -> int:
        ...
    @property
    def _user_key(self) -> str:
        """
        多账户中用于区分用户
        """
class SecurityAccount:
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        ...
    def _get_asset(self, arg0: bool) -> float:
        ...
    def _get_asset_his(self, arg0: bool) -> float:
        ...
    def _get_available(self, arg0: bool) -> float:
        ...
    def _get_available_his(self, arg0: bool) -> float:
        ...
    def _get_buy_balance_today(self, arg0: bool) -> float:
        ...
    def _get_buy_fee_today(self, arg0: bool) -> float:
        ...
    def _get_buy_frozen_balance(self, arg0: bool) -> float:
        ...
    def _get_buy_frozen_fee(self, arg0: bool) -> float:
        ...
    def _get_cost(self, arg0: bool) -> float:
        ...
    def _get_currency(self, arg0: bool) -> str:
        ...
    def _get_deposit(self, arg0: bool) -> float:
        ...
    def _get_dividend_balance_today(self, arg0: bool) -> float:
        ...
    def _get_drawable(self, arg0: bool) -> float:
        ...
    def _get_float_profit_today(self, arg0: bool) -> float:
        ...
    def _get_hold_profit(self, arg0: bool) -> float:
        ...
    def _get_market_value(self, arg0: bool) -> float:
        ...
    def _get_profit_rate_today(self, arg0: bool) -> float:
        ...
    def _get_profit_today(self, arg0: bool) -> float:
        ...
    def _get_real_profit_today(self, arg0: bool) -> float:
        ...
    def _get_sell_balance_today(self, arg0: bool) -> float:
        ...
    def _get_sell_fee_today(self, arg0: bool) -> float:
        ...
    def _get_user_id(self, arg0: bool) -> str:
        ...
    def _get_withdraw(self, arg0: bool) -> float:
        ...
    @property
    def asset(self) -> float:
        """
        总资产
        """
    @property
    def asset_his(self) -> float:
        """
        期初资产
        """
    @property
    def available(self) -> float:
        """
        可用金额
        """
    @property
    def available_his(self) -> float:
        """
        期初可用
        """
    @property
    def buy_balance_today(self) -> float:
        """
        当日买入占用资金
        """
    @property
    def buy_fee_today(self) -> float:
        """
        当日买入费用
        """
    @property
    def buy_frozen_balance(self) -> float:
        """
        委托买入冻结金额
        """
    @property
    def buy_frozen_fee(self) -> float:
        """
        委托买入冻结费用
        """
    @property
    def cost(self) -> float:
        """
        当前买入成本
        """
    @property
    def currency(self) -> str:
        """
        币种
        """
    @property
    def deposit(self) -> float:
        """
        当日入今
        """
    @property
    def dividend_balance_today(self) -> float:
        """
        当日分红金额
        """
    @property
    def drawable(self) -> float:
        """
        可取资金
        """
    @property
    def float_profit_today(self) -> float:
        """
        当日浮动盈亏
        """
    @property
    def hold_profit(self) -> float:
        """
        持仓盈亏
        """
    @property
    def market_value(self) -> float:
        """
        持仓市值
        """
    @property
    def profit_rate_today(self) -> float:
        """
        当日收益率
        """
    @property
    def profit_today(self) -> float:
        """
        当日盈亏
        """
    @property
    def real_profit_today(self) -> float:
        """
        当日实现盈亏
        """
    @property
    def sell_balance_today(self) -> float:
        """
        当日卖出释放资金
        """
    @property
    def sell_fee_today(self) -> float:
        """
        当日卖出交易费用金额
        """
    @property
    def user_id(self) -> str:
        """
        资金账号.
        """
    @property
    def withdraw(self) -> float:
        """
        当日出金
        """
class SecurityPosition:
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        ...
    def _get_buy_balance_his(self, arg0: bool) -> float:
        ...
    def _get_buy_balance_today(self, arg0: bool) -> float:
        ...
    def _get_buy_fee_his(self, arg0: bool) -> float:
        ...
    def _get_buy_fee_today(self, arg0: bool) -> float:
        ...
    def _get_buy_volume_his(self, arg0: bool) -> int:
        ...
    def _get_buy_volume_today(self, arg0: bool) -> int:
        ...
    def _get_cost(self, arg0: bool) -> float:
        ...
    def _get_cost_his(self, arg0: bool) -> float:
        ...
    def _get_create_date(self, arg0: bool) -> str:
        ...
    def _get_devidend_balance_today(self, arg0: bool) -> float:
        ...
    def _get_exchange_id(self, arg0: bool) -> str:
        ...
    def _get_float_profit_today(self, arg0: bool) -> float:
        ...
    def _get_hold_profit(self, arg0: bool) -> float:
        ...
    def _get_instrument_id(self, arg0: bool) -> str:
        ...
    def _get_last_price(self, arg0: bool) -> float:
        ...
    def _get_market_value(self, arg0: bool) -> float:
        ...
    def _get_market_value_his(self, arg0: bool) -> float:
        ...
    def _get_profit_rate_today(self, arg0: bool) -> float:
        ...
    def _get_profit_rate_total(self, arg0: bool) -> float:
        ...
    def _get_profit_today(self, arg0: bool) -> float:
        ...
    def _get_profit_total(self, arg0: bool) -> float:
        ...
    def _get_real_profit_today(self, arg0: bool) -> float:
        ...
    def _get_real_profit_total(self, arg0: bool) -> float:
        ...
    def _get_real_profit_total_his(self, arg0: bool) -> float:
        ...
    def _get_sell_balance_his(self, arg0: bool) -> float:
        ...
    def _get_sell_balance_today(self, arg0: bool) -> float:
        ...
    def _get_sell_fee_his(self, arg0: bool) -> float:
        ...
    def _get_sell_fee_today(self, arg0: bool) -> float:
        ...
    def _get_sell_volume_his(self, arg0: bool) -> int:
        ...
    def _get_sell_volume_today(self, arg0: bool) -> int:
        ...
    def _get_shared_volume_today(self, arg0: bool) -> int:
        ...
    def _get_symbol(self, arg0: bool) -> str:
        ...
    def _get_user_id(self, arg0: bool) -> str:
        ...
    def _get_volume(self, arg0: bool) -> int:
        ...
    def _get_volume_his(self, arg0: bool) -> int:
        ...
    @property
    def buy_balance_his(self) -> float:
        """
        前买金额
        """
    @property
    def buy_balance_today(self) -> float:
        """
        今买金额
        """
    @property
    def buy_fee_his(self) -> float:
        """
        前买费用
        """
    @property
    def buy_fee_today(self) -> float:
        """
        今买费用
        """
    @property
    def buy_volume_his(self) -> int:
        """
        前买数量
        """
    @property
    def buy_volume_today(self) -> int:
        """
        今买数量
        """
    @property
    def cost(self) -> float:
        """
        当前成本
        """
    @property
    def cost_his(self) -> float:
        """
        前买入成本
        """
    @property
    def create_date(self) -> str:
        """
        建仓日期
        """
    @property
    def devidend_balance_today(self) -> float:
        """
        今红利金额
        """
    @property
    def exchange_id(self) -> str:
        """
        交易所代码
        """
    @property
    def float_profit_today(self) -> float:
        """
        当日浮动盈亏
        """
    @property
    def hold_profit(self) -> float:
        """
        持仓盈亏
        """
    @property
    def instrument_id(self) -> str:
        """
        证券代码
        """
    @property
    def last_price(self) -> float:
        """
        最新价
        """
    @property
    def market_value(self) -> float:
        """
        持仓市值
        """
    @property
    def market_value_his(self) -> float:
        """
        期初市值
        """
    @property
    def profit_rate_today(self) -> float:
        """
        当日收益率
        """
    @property
    def profit_rate_total(self) -> float:
        """
        累计收益率
        """
    @property
    def profit_today(self) -> float:
        """
        当日盈亏
        """
    @property
    def profit_total(self) -> float:
        """
        总盈亏
        """
    @property
    def real_profit_today(self) -> float:
        """
        当日实现盈亏
        """
    @property
    def real_profit_total(self) -> float:
        """
        累计实现盈亏
        """
    @property
    def real_profit_total_his(self) -> float:
        """
        期初累计实现盈亏
        """
    @property
    def sell_balance_his(self) -> float:
        """
        前卖金额
        """
    @property
    def sell_balance_today(self) -> float:
        """
        今卖金额
        """
    @property
    def sell_fee_his(self) -> float:
        """
        前卖费用
        """
    @property
    def sell_fee_today(self) -> float:
        """
        今卖费用
        """
    @property
    def sell_volume_his(self) -> int:
        """
        前卖数量
        """
    @property
    def sell_volume_today(self) -> int:
        """
        今卖数量
        """
    @property
    def shared_volume_today(self) -> int:
        """
        今送股数量
        """
    @property
    def symbol(self) -> str:
        """
        证券代码
        """
    @property
    def user_id(self) -> str:
        """
        资金账号.
        """
    @property
    def volume(self) -> int:
        """
        当前数量
        """
    @property
    def volume_his(self) -> int:
        """
        期初持仓数量
        """
class SecurityPositions:
    def __bool__(self) -> bool:
        """
        Check whether the map is nonempty
        """
    def __contains__(self, arg0: typing.Any) -> bool:
        ...
    def __delitem__(self, arg0: typing.Any) -> None:
        ...
    def __getitem__(self, arg0: str) -> typing.Any:
        ...
    def __init__(self) -> None:
        ...
    def __iter__(self) -> typing.Iterator:
        ...
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        """
        Return the canonical string representation of this map.
        """
    def __setitem__(self, arg0: typing.Any, arg1: typing.Any) -> None:
        ...
    def __str__(self) -> str:
        ...
    def items(self) -> typing.ItemsView:
        ...
    def keys(self) -> typing.KeysView:
        ...
    def values(self) -> typing.ValuesView:
        ...
    @property
    def _keys(self) -> list:
        ...
    @property
    def _unit_id(self) -> int:
        ...
    @property
    def _user_key(self) -> str:
        """
        多账户中用于区分用户
        """
class SecuritiesOrder:
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        ...
    def _get_exchange_id(self, arg0: bool) -> str:
        ...
    def _get_insert_date_time(self, arg0: bool) -> int:
        ...
    def _get_instrument_id(self, arg0: bool) -> str:
        ...
    def _get_limit_price(self, arg0: bool) -> float:
        ...
    def _get_order_id(self, arg0: bool) -> str:
        ...
    def _get_status(self, arg0: bool) -> str:
        ...
    def _get_status_msg(self, arg0: bool) -> str:
        ...
    def _get_user_id(self, arg0: bool) -> str:
        ...
    def _get_volume_left(self, arg0: bool) -> int:
        ...
    def _get_volume_orign(self, arg0: bool) -> int:
        ...
    @property
    def direction(self) -> str:
        """
        下单方向, BUY=买, SELL=卖.
        """
    @property
    def exchange_id(self) -> str:
        """
        交易所
        """
    @property
    def insert_date_time(self) -> int:
        """
        下单时间.
        """
    @property
    def instrument_id(self) -> str:
        """
        证券代码
        """
    @property
    def limit_price(self) -> float:
        """
        委托价格.
        """
    @property
    def order_id(self) -> str:
        """
        委托单号
        """
    @property
    def price_type(self) -> str:
        """
        价格类型, ANY=市价, LIMIT=限价.
        """
    @property
    def status(self) -> str:
        ...
    @property
    def status_msg(self) -> str:
        """
        委托单状态信息.
        """
    @property
    def user_id(self) -> str:
        """
        资金账户
        """
    @property
    def volume_left(self) -> int:
        """
        未成交手数.
        """
    @property
    def volume_orign(self) -> int:
        """
        委托手数.
        """
class SecuritiesOrders:
    def __bool__(self) -> bool:
        """
        Check whether the map is nonempty
        """
    def __contains__(self, arg0: typing.Any) -> bool:
        ...
    def __delitem__(self, arg0: typing.Any) -> None:
        ...
    def __getitem__(self, arg0: str) -> typing.Any:
        ...
    def __init__(self) -> None:
        ...
    def __iter__(self) -> typing.Iterator:
        ...
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        """
        Return the canonical string representation of this map.
        """
    def __setitem__(self, arg0: typing.Any, arg1: typing.Any) -> None:
        ...
    def __str__(self) -> str:
        ...
    def items(self) -> typing.ItemsView:
        ...
    def keys(self) -> typing.KeysView:
        ...
    def values(self) -> typing.ValuesView:
        ...
    @property
    def _keys(self) -> list:
        ...
    @property
    def _unit_id(self) -> int:
        ...
    @property
    def _user_key(self) -> str:
        """
        多账户中用于区分用户
        """
class SecuritiesTrade:
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        ...
    def _get_balance(self, arg0: bool) -> float:
        ...
    def _get_exchange_id(self, arg0: bool) -> str:
        ...
    def _get_exchange_trade_id(self, arg0: bool) -> str:
        ...
    def _get_fee(self, arg0: bool) -> float:
        ...
    def _get_instrument_id(self, arg0: bool) -> str:
        ...
    def _get_order_id(self, arg0: bool) -> str:
        ...
    def _get_price(self, arg0: bool) -> float:
        ...
    def _get_trade_id(self, arg0: bool) -> str:
        ...
    def _get_user_id(self, arg0: bool) -> str:
        ...
    def _get_volume(self, arg0: bool) -> int:
        ...
    @property
    def balance(self) -> float:
        """
        成交发生金额
        """
    @property
    def direction(self) -> str:
        """
        下单方向, BUY=买, SELL=卖.
        """
    @property
    def exchange_id(self) -> str:
        """
        交易所
        """
    @property
    def exchange_trade_id(self) -> str:
        """
        交易所成交编号
        """
    @property
    def fee(self) -> float:
        """
        成交手续费
        """
    @property
    def instrument_id(self) -> str:
        """
        证券代码
        """
    @property
    def order_id(self) -> str:
        """
        委托单号, 对应委托单的 order_id
        """
    @property
    def price(self) -> float:
        """
        成交价格
        """
    @property
    def trade_date_time(self) -> int:
        """
        成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.
        """
    @property
    def trade_id(self) -> str:
        """
        成交合同编号
        """
    @property
    def user_id(self) -> str:
        """
        资金账户
        """
    @property
    def volume(self) -> int:
        """
        成交手数
        """
class SecuritiesTrades:
    def __bool__(self) -> bool:
        """
        Check whether the map is nonempty
        """
    def __contains__(self, arg0: typing.Any) -> bool:
        ...
    def __delitem__(self, arg0: typing.Any) -> None:
        ...
    def __getitem__(self, arg0: str) -> typing.Any:
        ...
    def __init__(self) -> None:
        ...
    def __iter__(self) -> typing.Iterator:
        ...
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        """
        Return the canonical string representation of this map.
        """
    def __setitem__(self, arg0: typing.Any, arg1: typing.Any) -> None:
        ...
    def __str__(self) -> str:
        ...
    def items(self) -> typing.ItemsView:
        ...
    def keys(self) -> typing.KeysView:
        ...
    def values(self) -> typing.ValuesView:
        ...
    @property
    def _keys(self) -> list:
        ...
    @property
    def _unit_id(self) -> int:
        ...
    @property
    def _user_key(self) -> str:
        """
        多账户中用于区分用户
        """
class LkAuth:
    def __init__(self, user_name: str, password: str) -> None:
        """
        用户认证类, 使用Orbel账户进行认证授权, 账户的注册、登录与管理请访问 Orbel 账户中心.
        
                Args:
                    user_name (str): [必填] Orbel 账户的用户名
        
                    password (str): [必填] Orbel 账户的密码
        
                Returns:
                    LkAuth: 已登录的用户认证对象, 作为 LkApi 的 auth 参数使用
        
                Example::
        
                    from lumak2 import LkApi, LkAuth
        
                    auth = LkAuth("Orbel用户名", "Orbel密码")
                    api = LkApi(auth=auth)
        """
class LkApi:
    def __init__(self, account: typing.Any = None, auth: typing.Any = None, backtest: typing.Any = None, web_gui: typing.Any = False, debug: typing.Any = False, disable_print: bool = False, _md_url: str = '', _srandom: int = 0, _mock_date_time: int = 0) -> None:
        """
        创建Lumak2 接口实例.
        
                Args:
                    account (None/LkSim/list): [可选] 交易账户:
                        * None: 默认为本地模拟账户 LkSim
        
                        * LkSim: 本地模拟账户
        
                        * list: 多个账户组成的列表
        
                    auth (LkAuth/str): [必填] 用户认证, LkAuth 对象或 "用户名,密码" 形式的字符串
        
                    backtest (LkBacktest): [可选] 回测区间, 不填时为实时模式
        
                    web_gui (bool/str): [可选] 是否启用网页界面, 或网页界面的地址
        
                    debug (bool/str): [可选] 日志文件: False 不写日志, True 写入临时目录下的 lumak2/logs, 或日志文件的路径
        
                    disable_print (bool): [可选] 为 True 时不打印通知信息
        
                Returns:
                    LkApi: 接口实例
        
                Example1::
        
                    from lumak2 import LkApi, LkAuth, LkSim
        
                    api = LkApi(account=LkSim(), auth=LkAuth("Orbel用户名", "Orbel密码"))
                    # 主连合约总对应一个未到期的合约, 交易时段内行情持续更新
                    quote = api.get_quote("MAIN@SHFE.cu")
                    while True:
                        api.wait_update()
                        print(quote.last_price)
        """
    def _cancel_stock_order(self, order_or_order_id: typing.Any = None) -> None:
        ...
    def _delete_trading_unit(self, trading_unit: typing.Any = 0) -> None:
        """
        删除本地存储的交易节点数据.
        
                Args:
                    trading_unit (int/str): [可选] 交易单元编号 1 - 99, 或 "ALL"; 默认 0 与 "ALL" 相同, 删除全部交易单元
        """
    def _get_stock_account(self) -> SecurityAccount:
        ...
    @typing.overload
    def _get_stock_order(self, order_id: str) -> SecuritiesOrder:
        ...
    @typing.overload
    def _get_stock_order(self) -> SecuritiesOrders:
        ...
    @typing.overload
    def _get_stock_position(self, symbol: str) -> SecurityPosition:
        ...
    @typing.overload
    def _get_stock_position(self) -> SecurityPositions:
        ...
    @typing.overload
    def _get_stock_trade(self, trade_id: str) -> SecuritiesTrade:
        ...
    @typing.overload
    def _get_stock_trade(self) -> SecuritiesTrades:
        ...
    def _insert_stock_order(self, symbol: str = '', direction: str = '', volume: int = 0, limit_price: typing.Any = None) -> SecuritiesOrder:
        """
        股票委托下单
        
                Args:
                    symbol (str): [必填] 证券代码, 如 "SSE.600000"
        
                    direction (str): [必填] "BUY" 或 "SELL"
        
                    volume (int): [必填] 下单股数
        
                    limit_price (float): [可选] 委托价格, 不填时为市价委托
        """
    def cancel_order(self, order_or_order_id: typing.Any = None, account: typing.Any = None) -> None:
        """
        发送撤单指令, 注意: 与 Lumak 不同, Lumak2 撤单指令会立即发出, 无需等待用户调用 wait_update() 函数
        
                Args:
                    order_or_order_id (Order/str): [必填] 委托单对象或委托单号
        
                    account (LkBaseAccount): [可选] 撤单账户, 多账户模式下必填
        """
    def close(self) -> None:
        """
        关闭Lumak接口实例并释放相应资源
        
                Example::
        
                    api = LkApi(auth=LkAuth("Orbel用户名", "Orbel密码"))
                    ...
                    api.close()
        """
    def get_account(self, account: typing.Any = None, trading_unit: int = 0) -> Account:
        """
        获取用户账户资金信息
        
                Args:
                    account (LkBaseAccount): [可选] 账户, 多账户模式下必填
        
                    trading_unit (int): [可选] 交易单元编号, 不填时为账户的默认交易单元
        
                Returns:
                    Account: 账户资金对象, 每次 wait_update 之后自动更新为最新值
        """
    def get_kline_serial(self, symbol: typing.Any = '', duration_seconds: int = 60, data_length: int = 200) -> typing.Any:
        """
        获取指定时间段内的 K 线序列.
        
                Args:
                    symbol (str/list of str): [必填] 合约代码, 或只含一个合约代码的列表, 如 "SHFE.cu2601"
        
                    duration_seconds (int): [可选] K 线周期, 单位为秒, 默认 60; 1 到 86400 之间的任意秒数, 或 86400 的整数倍
        
                    data_length (int): [可选] 序列长度, 默认 200, 序列中最后一行为最新的 K 线, 最长 262144 行
        
                Returns:
                    pandas.DataFrame: 每行一根 K 线, 每次 wait_update 之后自动更新为最新的序列, 无需重新获取.
                    数据为只读; 尚未收到的行价格为 nan, 数量为 0. 列如下 (括号中为示例值):
        
                    * datetime (1749607200000000000): K 线起点时间, 自 unix epoch 以来的纳秒数
                    * symbol ("SHFE.cu2601"): 合约代码
                    * duration (60): 周期, 单位为秒
                    * id (12345): K 线序号
                    * open (78020.0): 开盘价
                    * high (78100.0): 最高价
                    * low (77990.0): 最低价
                    * close (78050.0): 收盘价
                    * volume (321): 成交量
                    * open_oi (198700): 起始持仓量
                    * close_oi (198765): 结束持仓量
        """
    def get_margin_rates(self, symbol: str, account: typing.Any = None) -> list[float]:
        """
        获取指定合约的保证金率
        
                保证金率由柜台查询得到, 柜台对查询频率有限制, 请勿频繁调用.
        
                Args:
                    symbol (str): [必填] 合约代码
        
                    account (LkBaseAccount): [可选] 账户, 多账户模式下必填, 仅支持直连 CTP 柜台账户
        
                Returns:
                    list of float: [多头保证金率, 空头保证金率]
        
                Example::
        
                    rates = api.get_margin_rates("SHFE.cu2601")
                    print(rates[0], rates[1])
        """
    @typing.overload
    def get_order(self, order_id: str, account: typing.Any = None, trading_unit: int = 0) -> Order:
        ...
    @typing.overload
    def get_order(self, account: typing.Any = None, trading_unit: int = 0) -> Orders:
        """
        获取用户委托单信息
        
                Args:
                    order_id (str): [可选] 委托单号, 填写时返回该委托单 Order (不存在时为 None), 不填时返回全部委托单 Orders
        
                    account (LkBaseAccount): [可选] 账户, 多账户模式下必填
        
                    trading_unit (int): [可选] 交易单元编号, 不填时为账户的默认交易单元 (按委托单号查询时不使用)
        
                Returns:
                    Orders: 以委托单号为键的委托单映射, 每次 wait_update 之后自动更新为最新值
        """
    @typing.overload
    def get_position(self, symbol: str, account: typing.Any = None, trading_unit: int = 0) -> Position:
        ...
    @typing.overload
    def get_position(self, account: typing.Any = None, trading_unit: int = 0) -> Positions:
        """
        获取用户持仓信息
        
                Args:
                    symbol (str): [可选] 合约代码, 填写时返回该合约的持仓 Position, 不填时返回全部持仓 Positions
        
                    account (LkBaseAccount): [可选] 账户, 多账户模式下必填
        
                    trading_unit (int): [可选] 交易单元编号, 不填时为账户的默认交易单元
        
                Returns:
                    Positions: 以合约代码为键的持仓映射, 每次 wait_update 之后自动更新为最新值
        """
    def get_quote(self, symbol: str) -> Quote:
        """
        获取指定合约的盘口行情
        
                Args:
                    symbol (str): [必填] 合约代码, 格式为 交易所代码.合约代码, 交易所代码:
                        * CFFEX: 中金所
        
                        * SHFE: 上期所
        
                        * DCE: 大商所
        
                        * CZCE: 郑商所
        
                        * INE: 能源交易所
        
                        * GFEX: 广期所
        
                        * SSE: 上交所
        
                        * SZSE: 深交所
        
                        * MAIN: 主连合约, 如 MAIN@SHFE.cu
        
                        * INDEX: 指数合约, 如 INDEX@SHFE.cu
        
                Returns:
                    Quote: 盘口行情对象, 每次 wait_update 之后自动更新为最新值
        """
    def get_quote_list(self, symbols: list[str]) -> list[Quote]:
        """
        获取指定合约列表的盘口行情.
        
                Args:
                    symbols (list of str): [必填] 合约代码列表
        
                Returns:
                    list of Quote: 与合约代码一一对应的盘口行情对象
        """
    def get_tick_serial(self, symbol: str = '', data_length: int = 200) -> typing.Any:
        """
        获取tick序列数据
        
                Args:
                    symbol (str): [必填] 合约代码, 如 "SHFE.cu2601"
        
                    data_length (int): [可选] 序列长度, 默认 200, 序列中最后一行为最新的 tick, 最长 262144 行
        
                Returns:
                    pandas.DataFrame: 每行一个 tick, 每次 wait_update 之后自动更新为最新的序列, 无需重新获取.
                    数据为只读; 尚未收到的行价格为 nan, 数量为 0. 列如下 (括号中为示例值):
        
                    * datetime (1749607200000000000): tick 时间, 自 unix epoch 以来的纳秒数
                    * symbol ("SHFE.cu2601"): 合约代码
                    * duration (0): 周期, tick 序列为 0
                    * id (12345): tick 序号
                    * last_price (78050.0): 最新价
                    * average (78032.5): 当日均价
                    * highest (78210.0): 当日最高价
                    * lowest (77900.0): 当日最低价
                    * ask_price1 (78060.0), ask_volume1 (5) ... ask_price5, ask_volume5: 卖一至卖五价与量
                    * bid_price1 (78050.0), bid_volume1 (3) ... bid_price5, bid_volume5: 买一至买五价与量
                    * volume (23456): 当日成交量
                    * amount (9150000000.0): 当日成交额
                    * open_interest (198765): 持仓量
        """
    @typing.overload
    def get_trade(self, trade_id: str, account: typing.Any = None, trading_unit: int = 0) -> Trade:
        ...
    @typing.overload
    def get_trade(self, account: typing.Any = None, trading_unit: int = 0) -> Trades:
        """
        获取用户成交信息
        
                Args:
                    trade_id (str): [可选] 成交编号, 填写时返回该成交 Trade (不存在时为 None), 不填时返回全部成交 Trades
        
                    account (LkBaseAccount): [可选] 账户, 多账户模式下必填
        
                    trading_unit (int): [可选] 交易单元编号, 不填时为账户的默认交易单元 (按成交编号查询时不使用)
        
                Returns:
                    Trades: 以成交编号为键的成交映射, 每次 wait_update 之后自动更新为最新值
        """
    def get_trading_status(self, symbol: str) -> TradingStatus:
        """
        获取指定合约的交易状态
        
                Args:
                    symbol (str): [必填] 合约代码
        
                Returns:
                    TradingStatus: 合约的交易状态对象, 其 trade_status 为以下三种状态之一:
        
                    * AUCTIONORDERING : 集合竞价报单
        
                    * CONTINOUS : 连续交易
        
                    * NOTRADING : 非交易时段
        
                    该对象会在 wait_update 时更新
        
                Example::
        
                    ts = api.get_trading_status("SHFE.cu2601")
                    print(ts.trade_status)
        """
    def get_trading_unit(self) -> list[int]:
        """
        查询交易单元信息.
        
                Returns:
                    list of int: 设有交易单元的账户中持有持仓记录的交易单元编号, 升序排列
        """
    def insert_order(self, symbol: str = '', direction: str = '', offset: str = '', volume: int = 0, limit_price: typing.Any = None, account: typing.Any = None, advanced: typing.Any = None, trading_unit: int = 0) -> Order:
        """
        发送下单指令, 注意: 与 Lumak 不同, Lumak2 下单指令会立即发出, 无需等待用户调用 wait_update() 函数
        
                Args:
                    symbol (str): [必填] 合约代码, 格式为 交易所代码.合约代码, 如 "SHFE.cu2601"
        
                    direction (str): [必填] "BUY" 或 "SELL"
        
                    offset (str): [必填] "OPEN", "CLOSE" 或 "CLOSETODAY" (上期所和能源交易所区分平今与平昨)
        
                    volume (int): [必填] 下单数量
        
                    limit_price (float): [可选] 下单价格, 不填时为市价单 (中金所、上期所、能源交易所、上交所、深交所不支持市价单)
        
                    account (LkBaseAccount): [可选] 下单账户, 多账户模式下必填
        
                    advanced (str): [可选] "FAK" 或 "FOK", 不填时限价单当日有效
        
                    trading_unit (int): [可选] 交易单元编号, 1 - 99, 不填时为账户的默认交易单元
        """
    @typing.overload
    def is_changing(self, arg0: typing.Any, arg1: str) -> bool:
        ...
    @typing.overload
    def is_changing(self, arg0: typing.Any) -> bool:
        ...
    @typing.overload
    def is_changing(self, arg0: typing.Any, arg1: list) -> bool:
        """
        判定 obj 最近是否有更新
        
                当业务数据更新导致 wait_update 返回后可以使用该函数判断本次业务数据更新是否包含特定obj或其中某个字段.
        
                Args:
                    obj (any): [必填] 任意业务对象, 包括 get_quote 返回的 Quote, get_kline_serial 返回的 K 线序列, get_tick_serial 返回的 tick 序列及其中的一行, get_account 返回的 Account, get_position 返回的 Position 或 Positions, get_order 返回的 Order 或 Orders, get_trade 返回的 Trades
        
                    key (str/list of str): [可选] 需要判断的字段, 不指定时判断 obj 中任意字段是否有变化, 为 list 时其中任一字段有变化即为 True
        
                Returns:
                    bool: 如果本次业务数据更新包含了待判定的数据则返回 True, 否则返回 False.
        
                Example::
        
                    from lumak2 import LkApi, LkAuth
        
                    api = LkApi(auth=LkAuth("Orbel用户名", "Orbel密码"))
                    quote = api.get_quote("MAIN@SHFE.cu")
                    while True:
                        api.wait_update()
                        if api.is_changing(quote, "last_price"):
                            print("最新价变化", quote.last_price)
        """
    def query_all_level_finance_options(self, underlying_symbol: str, underlying_price: float, option_class: str, nearbys: typing.Any = None, has_A: typing.Any = None) -> list[list[str]]:
        """
        发送合约服务请求查询，针对 ETF 期权和股指期权，只查询未下市合约，可以按照距离最后行权日的距离的远近，查询符合条件的期权列表，返回全部的实值、平值、虚值期权
        
                Args:
                    underlying_symbol (str): [必填] 标的合约代码, 仅支持 "SSE.000300", "SSE.510050", "SSE.510300", "SZSE.159919"
        
                    underlying_price (float): [必填] 标的价格, 按此价格划分实值、平值、虚值
        
                    option_class (str): [必填] 期权类型: "CALL" 看涨, "PUT" 看跌
        
                    nearbys (int/list of int): [必填] 按最后行权日由近到远的序号, 0 为最近的一期, 1 为次近的一期, 以此类推; 列表表示其中各期, 超出现有期数的序号不选中任何期权
        
                    has_A (bool): [可选] True 只查询交易代码中含有字母 A 的期权, False 只查询其余期权, 不填时不限
        
                Returns:
                    list of list of str: [实值期权列表, 平值期权列表, 虚值期权列表], 每个列表按行权价从低到高排列.
                    平值期权为行权价与 underlying_price 最接近的一个期权 (距离相同时取行权价较低者), 平值期权列表至多一个合约;
                    看涨期权行权价低于平值的为实值, 高于平值的为虚值; 看跌期权相反.
        
                Example::
        
                    quote = api.get_quote("SSE.510050")
                    in_money, at_money, out_of_money = api.query_all_level_finance_options(
                        "SSE.510050", quote.last_price, "PUT", nearbys=[0, 1])
                    print(at_money)  # 当月与下月中最接近平值的看跌期权
        """
    def query_all_level_options(self, underlying_symbol: str, underlying_price: float, option_class: str, exercise_year: int = 0, exercise_month: int = 0, has_A: typing.Any = None) -> list[list[str]]:
        """
        发送合约服务请求查询，查询符合条件的期权列表，返回全部的实值、平值、虚值期权
        
                Args:
                    underlying_symbol (str): [必填] 标的合约代码, 如 "SHFE.cu2602"
        
                    underlying_price (float): [必填] 标的价格, 按此价格划分实值、平值、虚值
        
                    option_class (str): [必填] 期权类型: "CALL" 看涨, "PUT" 看跌
        
                    exercise_year (int): [可选] 最后行权日的年份, 0 表示不限
        
                    exercise_month (int): [可选] 最后行权日的月份, 0 表示不限
        
                    has_A (bool): [可选] True 只查询交易代码中含有字母 A 的期权, False 只查询其余期权, 不填时不限
        
                Returns:
                    list of list of str: [实值期权列表, 平值期权列表, 虚值期权列表], 每个列表按行权价从低到高排列.
                    平值期权为行权价与 underlying_price 最接近的一个期权 (距离相同时取行权价较低者), 平值期权列表至多一个合约;
                    看涨期权行权价低于平值的为实值, 高于平值的为虚值; 看跌期权相反.
        
                Example::
        
                    quote = api.get_quote("SHFE.cu2602")
                    in_money, at_money, out_of_money = api.query_all_level_options(
                        "SHFE.cu2602", quote.last_price, "CALL")
                    print(at_money)  # 平值看涨期权
        """
    def query_cont_quotes(self, exchange_id: str = '', product_id: str = '', has_night: typing.Any = None) -> list[str]:
        """
        根据填写的参数筛选，返回主力连续合约对应的标的合约列表.
        
                Args:
                    exchange_id (str): [可选] 标的合约的交易所代码, 如 "SHFE"
        
                    product_id (str): [可选] 品种代码, 如 "cu"
        
                    has_night (bool): [可选] True 只查询有夜盘的品种, False 只查询没有夜盘的品种, 不填时不限
        
                Returns:
                    list of str: 每个符合条件的主连合约当前对应的标的合约代码, 按主连合约代码的顺序排列
        """
    def query_options(self, underlying_symbol: str = '', option_class: str = '', exercise_year: int = 0, exercise_month: int = 0, strike_price: float = 0.0, expired: typing.Any = None, has_A: typing.Any = None) -> list[str]:
        """
        发送合约服务请求查询，查询符合条件的期权列表，并返回查询结果.
        
                Args:
                    underlying_symbol (str): [可选] 标的合约代码, 如 "SHFE.cu2602", "SSE.510050", 股指期权的标的为指数, 如 "SSE.000300"
        
                    option_class (str): [可选] 期权类型: "CALL" 看涨, "PUT" 看跌
        
                    exercise_year (int): [可选] 最后行权日的年份, 0 表示不限
        
                    exercise_month (int): [可选] 最后行权日的月份, 0 表示不限
        
                    strike_price (float): [可选] 行权价, 0.0 表示不限
        
                    expired (bool): [可选] True 只查询已下市期权, False 只查询未下市期权, 不填时不限
        
                    has_A (bool): [可选] True 只查询交易代码中含有字母 A 的期权 (除权调整后的合约), False 只查询其余期权, 不填时不限
        
                Returns:
                    list of str: 符合条件的期权合约代码, 按字节顺序排列
        """
    def query_quotes(self, ins_class: str = '', exchange_id: str = '', product_id: str = '', expired: typing.Any = None, has_night: typing.Any = None) -> list[str]:
        """
        根据相应的参数发送合约服务请求查询，并返回查询结果.
        
                Args:
                    ins_class (str): [可选] 合约类型: FUTURE 期货, CONT 主连, INDEX 指数, OPTION 期权, STOCK 股票, FUND 基金, BOND 债券, SPOT 现货, COMBINE 组合; 不填时查询期货、主连与指数
        
                    exchange_id (str): [可选] 交易所代码, 如 "SHFE"; 主连与指数的交易所代码为 "MAIN" 与 "INDEX"
                                       (如 "MAIN@DCE.m", "INDEX@DCE.m"), 按交易所查询主连对应的合约请用 query_cont_quotes
        
                    product_id (str): [可选] 品种代码, 如 "cu"
        
                    expired (bool): [可选] True 只查询已下市合约, False 只查询未下市合约, 不填时不限
        
                    has_night (bool): [可选] True 只查询有夜盘的合约, False 只查询没有夜盘的合约, 不填时不限
        
                Returns:
                    list of str: 符合条件的合约代码, 按字节顺序排列
        """
    def query_symbol_info(self, symbol: typing.Any) -> typing.Any:
        """
        查询合约信息.
        
                Args:
                    symbol (str/list of str): [必填] 合约代码, 或合约代码列表
        
                Returns:
                    pandas.DataFrame: 每个合约代码一行 (重复的合约代码重复出现), 列如下:
        
                    * instrument_id: 合约代码
                    * instrument_name: 合约中文名
                    * exchange_id: 交易所代码
                    * product_id: 品种代码
                    * price_tick: 最小变动价位
                    * volume_multiple: 合约乘数
                    * underlying_symbol: 标的合约 (期权为其标的, 主连合约为当前主力合约)
                    * strike_price: 行权价 (非期权为 nan)
                    * expired: 是否已下市
                    * expire_datetime: 到期时间, 自 unix epoch 以来的秒数
                    * delivery_year, delivery_month: 交割年份与月份
                    * last_exercise_datetime: 期权最后行权时间, 自 unix epoch 以来的秒数
                    * upper_limit, lower_limit: 涨停价与跌停价
                    * pre_settlement, pre_open_interest, pre_close: 昨结算价, 昨持仓量, 昨收盘价
        
                注意: 回测时 upper_limit, lower_limit, pre_settlement, pre_open_interest, pre_close 为回测当前交易日的值; 尚未订阅行情的合约这些值为 nan 或 0.
        
                Example::
        
                    api = LkApi(auth=LkAuth("Orbel用户名", "Orbel密码"))
                    df = api.query_symbol_info(["SHFE.cu2602", "SSE.510050"])
                    print(df[["instrument_id", "price_tick", "volume_multiple"]])
        """
    def wait_update(self, deadline: float = 0.0) -> bool:
        """
        等待业务数据更新.
        
                每次调用都会推进业务数据: 行情、账户、持仓、委托与成交在返回时都已更新为最新值.
                有数据更新时返回 True; 到达 deadline 仍无更新时返回 False.
        
                Args:
                    deadline (float): [可选] 截止时间, 自 unix epoch(1970-01-01 00:00:00 GMT) 以来的秒数, 0 表示一直等待
        """
__version__: str = '2.3.3'
