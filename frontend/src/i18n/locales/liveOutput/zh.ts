import type { Catalogue } from '../en';

const liveOutput: NonNullable<Catalogue['liveOutput']> = {
  title: '实时输出',
  pair: '从 {from} 到 {to}',
  streaming: '直播',
  conversation: '对话',
  sessionStarted: '会话已开始',
  pipelineActive: '翻译流程运行中',
  empty: '开始录音后，实时翻译将显示在这里',
  translating: '正在翻译…',
  translated: '已翻译',
  latency: '{ms} 毫秒',
  arrivedAt: '收到时间 {time}',
  segments: '实时翻译，最新的在前',
  announce: '翻译：{text}',
  export: {
    label: '导出转录',
    copyText: '复制文本',
    downloadText: '下载文本',
    copySrt: '复制 .srt',
    downloadSrt: '下载 .srt',
    copied: '转录已复制',
    copyFailed: '无法复制转录',
    downloaded: '转录已下载',
    nothing: '暂无可导出的内容',
  },
  summary: {
    title: '会话摘要',
    duration: '时长',
    audioSource: '音频来源',
    languagePair: '语言对',
    playbackUrl: '回放地址',
    transcript: '转录',
    startNew: '开始新会话',
    close: '关闭摘要',
  },
};

export default liveOutput;
