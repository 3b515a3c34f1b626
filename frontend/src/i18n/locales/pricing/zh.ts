// The "pricing" section in Chinese.
const pricing = {
  title: "价格",
  subtitle: "选择适合您的方案。",
  perMonth: "/ 月",
  recommended: "推荐",
  currentPlan: "当前方案",
  yourCurrentPlan: "您的当前方案",
  getStarted: "开始使用",
  upgrade: "升级",
  contactSales: "联系销售",
  note: "价格以美元按月计，不含税。所有方案的传译均在本机运行。",
  free: {
    name: "免费版",
    price: "$0",
    f1: "在本机进行实时传译",
    f2: "每个会话一种输出语言",
    f3: "每月 60 分钟传译",
  },
  standard: {
    name: "标准版",
    price: "$19",
    f1: "包含免费版的全部功能",
    f2: "最多三种输出语言",
    f3: "每月 10 小时传译",
    f4: "在直播平台发布会话",
  },
  pro: {
    name: "专业版",
    price: "$49",
    f1: "包含标准版的全部功能",
    f2: "不限输出语言数量",
    f3: "每月 40 小时传译",
    f4: "排期会话和视频",
  },
  enterprise: {
    name: "企业版",
    price: "定制",
    f1: "包含专业版的全部功能",
    f2: "按您的组织定制时长和语言",
    f3: "优先支持和上手指导",
  },
};

export default pricing;
