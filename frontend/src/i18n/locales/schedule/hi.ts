import type { ScheduleTexts } from './en';

const schedule: ScheduleTexts = {
  title: 'शेड्यूल',
  subtitle: 'स्ट्रीम पहले से सेट करें, ताकि लाइव होने के समय कुछ भी कॉन्फ़िगर करना बाकी न रहे।',
  newSession: 'नया शेड्यूल किया गया सत्र',
  tabs: 'शेड्यूल किए गए आइटम',
  tabLive: 'लाइव सत्र',
  tabVideo: 'शेड्यूल किया गया वीडियो',
  noSessions: 'अभी तक कोई शेड्यूल किया गया सत्र नहीं',
  noSessionsHint: 'आप जो सत्र पहले से शेड्यूल करेंगे, वे यहाँ दिखेंगे।',
  noVideos: 'अभी तक कोई शेड्यूल किया गया वीडियो नहीं',
  noVideosHint: 'आप जो वीडियो चलाने के लिए शेड्यूल करेंगे, वे यहाँ दिखेंगे।',
  scheduledFor: 'निर्धारित समय',
  link: 'लिंक',
  copyLink: 'लिंक कॉपी करें',
  copyLinkFor: 'लिंक कॉपी करें: {title}',
  sessionOptions: 'सत्र विकल्प',
  sessionOptionsFor: 'सत्र विकल्प: {title}',
  manage: 'प्रबंधित करें',
  manageFor: 'प्रबंधित करें: {title}',
  deleteFor: 'हटाएँ: {title}',
  noLanguages: 'कोई नहीं',
  editSession: 'शेड्यूल किया गया सत्र संपादित करें',
  editVideo: 'शेड्यूल किया गया वीडियो संपादित करें',
  earliestSession: 'अभी या उसके बाद का समय चुनें।',
  earliestVideo: 'वीडियो को तैयार होने में 5 मिनट लगते हैं: अभी से कम से कम 5 मिनट बाद का समय चुनें।',
  tooEarly: 'यह समय अनुमत समय से पहले का है।',
};

export default schedule;
