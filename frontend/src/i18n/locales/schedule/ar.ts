import type { ScheduleTexts } from './en';

const schedule: ScheduleTexts = {
  title: 'الجدولة',
  subtitle: 'جهّز البث مسبقًا حتى لا يبقى شيء لإعداده عندما يحين وقت البث المباشر.',
  newSession: 'جلسة مجدولة جديدة',
  tabs: 'العناصر المجدولة',
  tabLive: 'جلسة مباشرة',
  tabVideo: 'فيديو مجدول',
  noSessions: 'لا توجد جلسات مجدولة بعد',
  noSessionsHint: 'ستظهر هنا الجلسات التي تجدولها مسبقًا.',
  noVideos: 'لا توجد مقاطع فيديو مجدولة بعد',
  noVideosHint: 'ستظهر هنا مقاطع الفيديو التي تجدول تشغيلها.',
  scheduledFor: 'الموعد المحدد',
  link: 'الرابط',
  copyLink: 'نسخ الرابط',
  copyLinkFor: 'نسخ الرابط: {title}',
  sessionOptions: 'خيارات الجلسة',
  sessionOptionsFor: 'خيارات الجلسة: {title}',
  manage: 'إدارة',
  manageFor: 'إدارة: {title}',
  deleteFor: 'حذف: {title}',
  noLanguages: 'لا شيء',
  editSession: 'تعديل الجلسة المجدولة',
  editVideo: 'تعديل الفيديو المجدول',
  earliestSession: 'اختر وقتًا من الآن فصاعدًا.',
  earliestVideo: 'يحتاج الفيديو إلى 5 دقائق للتجهيز: اختر وقتًا بعد 5 دقائق من الآن على الأقل.',
  tooEarly: 'هذا الوقت أبكر من المسموح به.',
};

export default schedule;
