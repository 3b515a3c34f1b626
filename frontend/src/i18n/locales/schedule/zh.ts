import type { ScheduleTexts } from './en';

const schedule: ScheduleTexts = {
  title: '日程',
  subtitle: '提前设置直播，到开播时无需再做任何配置。',
  newSession: '新建预定会话',
  tabs: '已安排的内容',
  tabLive: '直播会话',
  tabVideo: '预定视频',
  noSessions: '还没有已安排的会话',
  noSessionsHint: '你提前安排的会话会显示在这里。',
  noVideos: '还没有已安排的视频',
  noVideosHint: '你安排播放的视频会显示在这里。',
  scheduledFor: '安排时间',
  link: '链接',
  copyLink: '复制链接',
  copyLinkFor: '复制链接：{title}',
  sessionOptions: '会话选项',
  sessionOptionsFor: '会话选项：{title}',
  manage: '管理',
  manageFor: '管理：{title}',
  deleteFor: '删除：{title}',
  noLanguages: '无',
  editSession: '编辑已安排的会话',
  editVideo: '编辑已安排的视频',
  earliestSession: '请选择现在或之后的时间。',
  earliestVideo: '视频需要 5 分钟准备：请选择至少 5 分钟之后的时间。',
  tooEarly: '这个时间早于允许的最早时间。',
};

export default schedule;
