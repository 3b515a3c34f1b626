import type { Catalogue } from '../en';

const liveOutput: NonNullable<Catalogue['liveOutput']> = {
  title: 'المخرجات المباشرة',
  pair: 'من {from} إلى {to}',
  streaming: 'بث',
  conversation: 'محادثة',
  sessionStarted: 'بدأت الجلسة',
  pipelineActive: 'مسار الترجمة نشط',
  empty: 'ابدأ التسجيل لرؤية الترجمات المباشرة هنا',
  translating: 'جارٍ الترجمة…',
  translated: 'تمت الترجمة',
  latency: '{ms} مللي ثانية',
  arrivedAt: 'وصل في {time}',
  segments: 'الترجمات المباشرة، الأحدث أولاً',
  announce: 'الترجمة: {text}',
  export: {
    label: 'تصدير النص',
    copyText: 'نسخ النص',
    downloadText: 'تنزيل النص',
    copySrt: 'نسخ ملف ‎.srt',
    downloadSrt: 'تنزيل ملف ‎.srt',
    copied: 'تم نسخ النص',
    copyFailed: 'تعذّر نسخ النص',
    downloaded: 'تم تنزيل النص',
    nothing: 'لا يوجد ما يمكن تصديره بعد',
  },
  summary: {
    title: 'ملخص الجلسة',
    duration: 'المدة',
    audioSource: 'مصدر الصوت',
    languagePair: 'زوج اللغات',
    playbackUrl: 'رابط التشغيل',
    transcript: 'النص',
    startNew: 'بدء جلسة جديدة',
    close: 'إغلاق الملخص',
  },
};

export default liveOutput;
