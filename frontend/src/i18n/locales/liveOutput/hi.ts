import type { Catalogue } from '../en';

const liveOutput: NonNullable<Catalogue['liveOutput']> = {
  title: 'लाइव आउटपुट',
  pair: '{from} से {to}',
  streaming: 'स्ट्रीमिंग',
  conversation: 'बातचीत',
  sessionStarted: 'सत्र शुरू हुआ',
  pipelineActive: 'अनुवाद प्रक्रिया सक्रिय',
  empty: 'लाइव अनुवाद यहाँ देखने के लिए रिकॉर्डिंग शुरू करें',
  translating: 'अनुवाद हो रहा है…',
  translated: 'अनुवादित',
  latency: '{ms} ms',
  arrivedAt: '{time} पर प्राप्त',
  segments: 'लाइव अनुवाद, नवीनतम पहले',
  announce: 'अनुवाद: {text}',
  export: {
    label: 'ट्रांसक्रिप्ट निर्यात करें',
    copyText: 'टेक्स्ट कॉपी करें',
    downloadText: 'टेक्स्ट डाउनलोड करें',
    copySrt: '.srt कॉपी करें',
    downloadSrt: '.srt डाउनलोड करें',
    copied: 'ट्रांसक्रिप्ट कॉपी हो गया',
    copyFailed: 'ट्रांसक्रिप्ट कॉपी नहीं हो सका',
    downloaded: 'ट्रांसक्रिप्ट डाउनलोड हो गया',
    nothing: 'अभी निर्यात करने के लिए कुछ नहीं है',
  },
  summary: {
    title: 'सत्र सारांश',
    duration: 'अवधि',
    audioSource: 'ऑडियो स्रोत',
    languagePair: 'भाषा युग्म',
    playbackUrl: 'प्लेबैक URL',
    transcript: 'ट्रांसक्रिप्ट',
    startNew: 'नया सत्र शुरू करें',
    close: 'सारांश बंद करें',
  },
};

export default liveOutput;
