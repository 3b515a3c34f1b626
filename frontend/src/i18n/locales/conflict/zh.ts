// The "conflict" section in Chinese.
const conflict = {
  title: "有一个排期会话已就绪",
  body: "“{due}”计划现在开始，但“{live}”仍在直播中。加入将结束您当前的会话。",
  ending: "正在结束当前会话…",
  join: "加入",
  joined: "已加入“{title}”",
};

export default conflict;
