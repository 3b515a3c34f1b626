import type { Catalogue } from '../en';

const captions: NonNullable<Catalogue['captions']> = {
  title: '实时字幕',
  needLanguage: '请在此地址中加上字幕的语言，例如：',
  options:
    '可选：lines（1 到 {lines}，默认 {defaultLines}）、size（字号，单位为像素，默认 {size}）、align（center 或 start）、bg（字幕背后方框的颜色；默认透明）。',
  obs: '在 OBS 中：添加一个“浏览器”来源，填入字幕地址，宽度 1920，高度 200。',
};

export default captions;
