// The "channel" section in Chinese.
const channel = {
  noLanguages: "暂无可用语言",
  subtitle: "这是观众在直播平台上您的频道页面看到的内容。",
  noBanner: "还没有横幅",
  changeBanner: "更换横幅",
  changePhoto: "更换头像",
  name: "频道名称",
  namePlaceholder: "例如 Winlos",
  bio: "简介",
  bioPlaceholder: "告诉观众您的频道是关于什么的",
  defaultLanguages: "默认语言",
  defaultLanguagesHint: "优先向新观众显示",
  handle: "账号",
  saved: "已保存",
  save: "保存频道",
  preview: "预览",
  namePreview: "您的频道名称",
  stats: "0 位关注者 · 0 个视频",
};

export default channel;
