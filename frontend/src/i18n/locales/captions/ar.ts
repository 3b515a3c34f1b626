import type { Catalogue } from '../en';

const captions: NonNullable<Catalogue['captions']> = {
  title: 'ترجمة مصاحبة مباشرة',
  needLanguage: 'أضف لغة الترجمة المصاحبة إلى هذا العنوان، مثلًا:',
  options:
    'اختياري: lines (من 1 إلى {lines}، الافتراضي {defaultLines})، size (حجم الخط بالبكسل، الافتراضي {size})، align (center أو start)، bg (لون لمربع خلف الترجمة؛ شفاف افتراضيًا).',
  obs: 'في OBS: أضف مصدر Browser بعنوان الترجمة المصاحبة، العرض 1920 والارتفاع 200.',
};

export default captions;
