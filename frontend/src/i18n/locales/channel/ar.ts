// The "channel" section in Arabic.
const channel = {
  noLanguages: "لا توجد لغات متاحة",
  subtitle: "هذا ما يراه المشاهدون في صفحة قناتك على منصة البث المباشر.",
  noBanner: "لا توجد لافتة بعد",
  changeBanner: "تغيير اللافتة",
  changePhoto: "تغيير الصورة",
  name: "اسم القناة",
  namePlaceholder: "مثال: Winlos",
  bio: "نبذة",
  bioPlaceholder: "أخبر المشاهدين عن موضوع قناتك",
  defaultLanguages: "اللغات الافتراضية",
  defaultLanguagesHint: "تُعرض أولاً للمشاهدين الجدد",
  handle: "المعرّف",
  saved: "تم الحفظ",
  save: "حفظ القناة",
  preview: "معاينة",
  namePreview: "اسم قناتك",
  stats: "0 متابع · 0 فيديو",
};

export default channel;
