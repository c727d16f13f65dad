// The texts of the auxiliary pages in the two languages the application
// speaks. Both tables hold the same keys in the same order; the English table
// is the fallback for a language without a table and for a key a table lacks.
//
// Texts may carry placeholders of the form {word}, filled by `translateFormat`.

import { appLanguage, type AppLanguage } from '../config';

const EN_US = {
  'nav.pal': 'Avatar',
  'nav.animation': 'Motion',
  'nav.murroChat': 'AI Chat',
  'nav.language': 'Language',
  'nav.privacy': 'Privacy',

  'header.title': 'Settings',

  'pal.title': 'Avatars',
  'pal.installed': 'installed',
  'pal.customize': 'Customize Avatar',
  'pal.size': 'Size',
  'pal.bubbleSize': 'Bubble Size',
  'pal.bubbleTextSize': 'Text Size',
  'pal.face': 'Facing',
  'pal.left': 'Left',
  'pal.right': 'Right',
  'pal.switched': 'Avatar switched',
  'pal.switchFailed': 'Could not switch avatar',
  'pal.installing': 'Installing avatar...',
  'pal.installedStatus': 'Avatar installed',
  'pal.uploadFailed': 'Could not upload avatar',
  'pal.removed': 'Avatar removed',
  'pal.removeFailed': 'Could not remove avatar',
  'pal.sizeSaveFailed': 'Could not save size',
  'pal.bubbleSaveFailed': 'Could not save bubble style',
  'pal.faceSaved': 'Facing set to {value}',
  'pal.faceSaveFailed': 'Could not save facing',
  'pal.customizeOpenFailed': 'Could not open Customize Avatar',

  'animation.title': 'Motion',
  'animation.subtitle': 'Tune how Mirevan moves',
  'animation.normal': 'Speed',
  'animation.teleport': 'Teleport',
  'animation.normalSaveFailed': 'Could not save speed',
  'animation.teleportSaveFailed': 'Could not save teleport',
  'animation.liveliness': 'Personality',
  'animation.livelinessCalm': 'Calm',
  'animation.livelinessQuiet': 'Quiet',
  'animation.livelinessNeutral': 'Balanced',
  'animation.livelinessActive': 'Active',
  'animation.livelinessLively': 'Lively',
  'animation.livelinessSaveFailed': 'Could not save personality',

  'murro.title': 'AI Chat',
  'murro.provider': 'Provider',
  'murro.binaryPath': 'Binary Path',
  'murro.choose': 'Choose',
  'murro.toolRestriction': 'Disable tools and skills',
  'murro.toolRestrictionHint': 'The provider may still use web_search and web_fetch.',
  'murro.toolRestrictionSaved': 'Tool policy saved',
  'murro.toolRestrictionSaveFailed': 'Could not save tool policy',
  'murro.save': 'Save',
  'murro.saving': 'Saving...',
  'murro.settingsUnavailable': 'AI Chat settings are unavailable',
  'murro.providerSaved': 'AI Chat provider set to {value}',
  'murro.providerSaveFailed': 'Could not save provider',
  'murro.binaryRequired': 'Binary path is required',
  'murro.binaryPathPlaceholder': 'Leave empty to use system PATH ({binary})',
  'murro.vantorixBinaryPathPlaceholder': 'Choose the Vantorix folder',
  'murro.codexDesktopBinaryPathPlaceholder': 'Leave empty to use the Codex Desktop bundled CLI',
  'murro.detectChecking': 'Checking...',
  'murro.detectFound': 'Detected',
  'murro.detectNotFound': 'Not detected',
  'murro.detectChecked': 'Checked',
  'murro.detectAuto': 'auto',
  'murro.detectCustom': 'custom',
  'murro.recheck': 'Check again',
  'murro.settingsSaved': '{provider} settings saved',
  'murro.settingsSaveFailed': 'Could not save AI Chat settings',
  'murro.binaryPickerFailed': 'Could not open file picker',
  'murro.vantorixRestartRequired': 'Vantorix path saved. Fully quit and restart Mirevan before chatting.',

  'about.title': 'About',
  'about.subtitle': 'Version and build identity',
  'about.description': 'Desktop companion runtime',
  'about.version': 'Version',
  'about.commit': 'Commit',
  'about.unknown': 'Unknown',

  'chat.kicker': 'Chat',
  'chat.newTitle': 'New chat',
  'chat.placeholder': 'Ask me...',
  'chat.askAnything': 'Ask me anything.',
  'chat.selectHistory': 'Pick a chat from history to preview or continue.',
  'chat.ready': 'ready',
  'chat.thinking': 'thinking',
  'chat.error': 'error',
  'chat.agentConfigErrorStatus': 'needs setup. Open Help > Configure AI Runtime.',
  'chat.configUnavailable': 'Config unavailable',
  'chat.noResponse': 'No response.',
  'chat.screenTutorLocated': 'I moved nearby.',
  'chat.screenTutorHere': 'Here',
  'chat.failed': 'Chat failed',
  'chat.screenshotFailedTitle': 'Screenshot failed',
  'chat.screenshotFailed':
    'Screenshot failed. Allow Mirevan when macOS asks for Screen Recording, then restart the app. If no prompt appears, enable Mirevan in System Settings > Privacy & Security > Screen Recording.',
  'chat.noStoredPosition': 'No Mirevan position is available.',
  'chat.noScreenContext': 'No screen context was sent',
  'chat.capturingWindow': 'Capturing current window...',
  'chat.noWindowScreenshot': 'No window screenshot was sent',
  'chat.screenshotFailedStatus': 'Screenshot failed, not sent',
  'chat.close': 'Close',
  'chat.send': 'Send',
  'chat.attachments': 'Attachments',
  'chat.screenshot': 'Screenshot',
  'chat.currentWindowScreenshot': 'Current window screenshot',
  'chat.checkAttachments': 'Check the attachments',
  'chat.answerFromScreenshot': 'Answer from the screenshot',

  'confirm.removeTitle': 'Remove Avatar',
  'confirm.removeMessage': 'Remove {name}?',
  'confirm.delete': 'Delete',
  'confirm.cancel': 'Cancel',

  'play.kicker': 'Play',
  'play.title': 'Choose a Game',
  'play.hint': 'Pick a desktop mini-game. Right-click Platform Collect to change the orb skin.',
  'play.orbSkin': 'Orb Skin',
  'play.raw.title': 'Free Mode',
  'play.raw.detail': 'No game layer. Just move, jump, climb, and practice.',
  'play.coinRush.title': 'Platform Collect',
  'play.coinRush.detail': 'Platform rounds with configurable collectibles.',
  'play.mouseTease.title': 'Mouse Teaser',
  'play.mouseTease.detail': 'Move the cursor lure and let Mirevan chase it.',
  'play.rainning.title': 'Rain Catch',
  'play.rainning.detail': 'Catch glowing drops falling from above.',
  'play.bossDodge.title': 'Boss Dodge',
  'play.bossDodge.detail': 'Survive the boss radar.',
  'play.basketToss.title': 'Pal Dunk',
  'play.basketToss.detail': 'Drag Mirevan, toss, and land a silly dunk.',
  'play.skin.coin': 'Coin',
  'play.skin.bell': 'Bell',
  'play.skin.spark': 'Spark',

  'language.title': 'Language',
  'language.current': 'Display Language',
  'language.english': 'English',
  'language.chinese': 'Chinese',
  'language.saved': 'Language saved',
  'language.saveFailed': 'Could not save language',

  'appearance.switchToLight': 'Switch to Light',
  'appearance.switchToDark': 'Switch to Dark',
  'appearance.saved': 'Appearance saved',
  'appearance.saveFailed': 'Could not save appearance',

  'privacy.title': 'Privacy',
  'privacy.screenCapture': 'Screen Capture',
  'privacy.allowed': 'Allowed',
  'privacy.blocked': 'Off',
  'privacy.systemPermission': 'Permission',
  'privacy.systemPermissionAllowed': 'granted',
  'privacy.systemPermissionBlocked': 'not granted',
  'privacy.systemPermissionAllow': 'allow',
  'privacy.systemPermissionAllowedButton': 'allowed',
  'privacy.systemPermissionOpenFailed': 'Could not open Screen Recording settings',
  'privacy.note': 'When this is off, Mirevan only sends your text and will not capture the current window.',
  'privacy.saveFailed': 'Could not save privacy setting',

  'guide.title': 'Quick Start',
  'guide.skip': 'Skip',
  'guide.back': 'Back',
  'guide.next': 'Next',
  'guide.start': 'Get Started',
  'guide.welcome.title': 'Meet Mirevan',
  'guide.welcome.desc':
    "This is your desktop buddy. It roams your screen, climbs walls, and goofs around. Here's how to use it in a few steps.",
  'guide.move.title': 'Move & Resize',
  'guide.move.desc':
    'Hold the left mouse button to drag it anywhere. While dragging, scroll the wheel — up to enlarge, down to shrink.',
  'guide.move.caption': 'Drag to move · Wheel to resize',
  'guide.chat.title': 'Talk to It',
  'guide.chat.desc': 'Quickly double-tap Ctrl to pop up an input box next to it, then ask anything.',
  'guide.chat.bubble': 'How can I help?',
  'guide.chat.caption': 'Double-tap to open chat',
  'guide.runtime.title': 'Configure AI Runtime',
  'guide.runtime.desc':
    'Choose one provider before using Ctrl chat. Vantorix needs a folder path; OpenClaw, Hermes, OpenCode, Claude Code, Codex and Codex Desktop run their command found on PATH, or the executable file whose absolute path you enter.',
  'guide.runtime.restart': 'Important: after saving a Vantorix path, fully quit and restart Mirevan.',
  'guide.runtime.method':
    'Settings > AI Chat: Vantorix needs a folder; the others can stay empty to use their command on PATH (codex for Codex Desktop) or take the absolute path of an executable file.',
  'guide.runtime.openSettings': 'Open AI Chat',
  'guide.play.title': 'Play Mini-Games',
  'guide.play.desc':
    'Double-tap {key} to enter game mode: arrow keys move, Space jumps (double-jump supported), Shift sprints. Long-press {key} to switch games.',
  'guide.play.caption': 'Double-tap to play',
  'guide.tray.title': 'More Settings',
  'guide.tray.desc':
    'Right-click the Mirevan tray icon: Settings to change avatar/params, Help to replay this guide, Quit to exit.',
  'guide.tray.hint': 'Right-click the tray icon',
  'guide.tray.caption': 'Right-click tray → Settings / Help / Quit',
  'guide.done.title': "You're all set!",
  'guide.done.desc':
    'Want to watch again? Anytime, right-click the Mirevan tray icon and choose Help to reopen this guide.',
  'guide.done.replay': 'Tray → Help to replay',
} as const;

export type TranslationKey = keyof typeof EN_US;
export type TranslationTable = Readonly<Record<TranslationKey, string>>;

const ZH_CN: TranslationTable = {
  'nav.pal': '形象',
  'nav.animation': '动作',
  'nav.murroChat': 'AI Chat',
  'nav.language': '语言',
  'nav.privacy': '隐私',

  'header.title': '设置',

  'pal.title': '形象',
  'pal.installed': '个已安装',
  'pal.customize': '定制形象',
  'pal.size': '大小',
  'pal.bubbleSize': '气泡大小',
  'pal.bubbleTextSize': '文字大小',
  'pal.face': '朝向',
  'pal.left': '向左',
  'pal.right': '向右',
  'pal.switched': '形象已切换',
  'pal.switchFailed': '切换形象失败',
  'pal.installing': '正在安装形象...',
  'pal.installedStatus': '形象已安装',
  'pal.uploadFailed': '上传形象失败',
  'pal.removed': '形象已删除',
  'pal.removeFailed': '删除形象失败',
  'pal.sizeSaveFailed': '大小保存失败',
  'pal.bubbleSaveFailed': '气泡样式保存失败',
  'pal.faceSaved': '朝向已设为{value}',
  'pal.faceSaveFailed': '朝向保存失败',
  'pal.customizeOpenFailed': '无法打开定制形象页面',

  'animation.title': '动作',
  'animation.subtitle': '调整 Mirevan 的动作节奏',
  'animation.normal': '速度',
  'animation.teleport': '传送',
  'animation.normalSaveFailed': '速度保存失败',
  'animation.teleportSaveFailed': '传送设置保存失败',
  'animation.liveliness': '性格',
  'animation.livelinessCalm': '安静',
  'animation.livelinessQuiet': '偏安静',
  'animation.livelinessNeutral': '中性',
  'animation.livelinessActive': '偏活跃',
  'animation.livelinessLively': '活跃',
  'animation.livelinessSaveFailed': '性格设置保存失败',

  'murro.title': 'AI Chat',
  'murro.provider': '服务',
  'murro.binaryPath': '程序路径',
  'murro.choose': '选择',
  'murro.toolRestriction': '禁用工具和技能',
  'murro.toolRestrictionHint': '服务仍可使用 web_search 和 web_fetch。',
  'murro.toolRestrictionSaved': '工具策略已保存',
  'murro.toolRestrictionSaveFailed': '工具策略保存失败',
  'murro.save': '保存',
  'murro.saving': '保存中...',
  'murro.settingsUnavailable': 'AI Chat 设置暂时不可用',
  'murro.providerSaved': 'AI Chat 服务已设为 {value}',
  'murro.providerSaveFailed': '服务保存失败',
  'murro.binaryRequired': '请先填写程序路径',
  'murro.binaryPathPlaceholder': '留空使用系统 PATH 中的 {binary}',
  'murro.vantorixBinaryPathPlaceholder': '请选择 Vantorix 目录',
  'murro.codexDesktopBinaryPathPlaceholder': '留空使用 Codex Desktop 内置命令',
  'murro.detectChecking': '检测中...',
  'murro.detectFound': '已检测到',
  'murro.detectNotFound': '未检测到',
  'murro.detectChecked': '已检查',
  'murro.detectAuto': '自动扫描',
  'murro.detectCustom': '自定义路径',
  'murro.recheck': '重新检测',
  'murro.settingsSaved': '{provider} 设置已保存',
  'murro.settingsSaveFailed': 'AI Chat 设置保存失败',
  'murro.binaryPickerFailed': '无法打开文件选择器',
  'murro.vantorixRestartRequired': 'Vantorix 路径已保存。聊天前请完全退出并重启 Mirevan。',

  'about.title': '关于',
  'about.subtitle': '版本与构建标识',
  'about.description': '桌面伙伴运行时',
  'about.version': '版本',
  'about.commit': 'Commit',
  'about.unknown': '未知',

  'chat.kicker': '对话',
  'chat.newTitle': '新对话',
  'chat.placeholder': '问问我吧...',
  'chat.askAnything': '想聊什么都可以。',
  'chat.selectHistory': '从历史记录里选一段对话继续。',
  'chat.ready': '就绪',
  'chat.thinking': '思考中',
  'chat.error': '出错',
  'chat.agentConfigErrorStatus': '需要配置。请打开 Help > 配置 AI 运行环境。',
  'chat.configUnavailable': '配置暂时不可用',
  'chat.noResponse': '没有回复。',
  'chat.screenTutorLocated': '我已到附近。',
  'chat.screenTutorHere': '这里',
  'chat.failed': '对话失败',
  'chat.screenshotFailedTitle': '截图失败',
  'chat.screenshotFailed':
    '截图失败。若系统弹出屏幕录制授权，请允许 Mirevan 后重启应用；若没有弹窗，请到系统设置 > 隐私与安全性 > 屏幕录制里启用 Mirevan。',
  'chat.noStoredPosition': '还没有 Mirevan 的位置记录。',
  'chat.noScreenContext': '未发送屏幕上下文',
  'chat.capturingWindow': '正在截取当前窗口...',
  'chat.noWindowScreenshot': '未发送窗口截图',
  'chat.screenshotFailedStatus': '截图失败，未发送',
  'chat.close': '关闭',
  'chat.send': '发送',
  'chat.attachments': '附件',
  'chat.screenshot': '截图',
  'chat.currentWindowScreenshot': '当前窗口截图',
  'chat.checkAttachments': '请检查附件',
  'chat.answerFromScreenshot': '根据截图回答',

  'confirm.removeTitle': '删除形象',
  'confirm.removeMessage': '要删除{name}吗？',
  'confirm.delete': '删除',
  'confirm.cancel': '取消',

  'play.kicker': '游戏',
  'play.title': '选择游戏',
  'play.hint': '选一个桌面小游戏。右键 Platform Collect 可以切换收集物样式。',
  'play.orbSkin': '收集物样式',
  'play.raw.title': '自由模式',
  'play.raw.detail': '不显示游戏层，可以自由移动、跳跃、攀爬和练习。',
  'play.coinRush.title': '平台收集',
  'play.coinRush.detail': '在平台关卡里收集物品，样式可以自己调。',
  'play.mouseTease.title': '鼠标逗引',
  'play.mouseTease.detail': '移动光标诱饵，让 Mirevan 追着跑。',
  'play.rainning.title': '接雨滴',
  'play.rainning.detail': '接住从上方落下的发光小点。',
  'play.bossDodge.title': 'Boss 闪避',
  'play.bossDodge.detail': '躲开 Boss 雷达，坚持久一点。',
  'play.basketToss.title': 'Pal 扣篮',
  'play.basketToss.detail': '拖动 Mirevan，抛出去，来一次好笑的扣篮。',
  'play.skin.coin': '金币',
  'play.skin.bell': '铃铛',
  'play.skin.spark': '火花',

  'language.title': '语言',
  'language.current': '显示语言',
  'language.english': 'English',
  'language.chinese': '中文',
  'language.saved': '语言已保存',
  'language.saveFailed': '语言保存失败',

  'appearance.switchToLight': '切换到 Light',
  'appearance.switchToDark': '切换到 Dark',
  'appearance.saved': '外观已保存',
  'appearance.saveFailed': '外观保存失败',

  'privacy.title': '隐私',
  'privacy.screenCapture': '屏幕截图',
  'privacy.allowed': '允许',
  'privacy.blocked': '关闭',
  'privacy.systemPermission': 'Permission',
  'privacy.systemPermissionAllowed': '已授权',
  'privacy.systemPermissionBlocked': '未授权',
  'privacy.systemPermissionAllow': 'allow',
  'privacy.systemPermissionAllowedButton': 'allowed',
  'privacy.systemPermissionOpenFailed': '无法打开屏幕录制权限设置',
  'privacy.note': '关闭后，Mirevan 只发送你的文字，不会截取当前窗口。',
  'privacy.saveFailed': '隐私设置保存失败',

  'guide.title': '新手引导',
  'guide.skip': '跳过',
  'guide.back': '上一步',
  'guide.next': '下一步',
  'guide.start': '开始使用',
  'guide.welcome.title': '认识 Mirevan',
  'guide.welcome.desc': '这是你的桌面小伙伴。它会在屏幕上自由走动、爬墙、卖萌。下面用几步带你上手。',
  'guide.move.title': '移动 & 缩放',
  'guide.move.desc': '按住鼠标左键即可拖动它到任意位置；拖动的同时滚动鼠标滚轮，上滚放大、下滚缩小。',
  'guide.move.caption': '拖动移动 · 滚轮缩放',
  'guide.chat.title': '和它对话',
  'guide.chat.desc': '快速双击 Ctrl 键，就能在它身边唤出输入框，向它提问或聊天。',
  'guide.chat.bubble': '有什么可以帮你？',
  'guide.chat.caption': '双击唤出对话',
  'guide.runtime.title': '配置 AI 运行环境',
  'guide.runtime.desc':
    '在双击 Ctrl 对话前，先配置一个 Provider。Vantorix 需要目录路径；OpenClaw、Hermes、OpenCode、Claude Code、Codex 和 Codex Desktop 使用 PATH 中的命令，或你填写的可执行文件绝对路径。',
  'guide.runtime.restart': '重点：保存 Vantorix 路径后，需要完全退出并重启 Mirevan。',
  'guide.runtime.method':
    '设置 > AI Chat：Vantorix 需要目录；其它服务可留空使用 PATH 中的命令（Codex Desktop 为 codex），或填写可执行文件的绝对路径。',
  'guide.runtime.openSettings': '打开 AI Chat',
  'guide.play.title': '一起玩小游戏',
  'guide.play.desc':
    '快速双击 {key} 键进入游戏模式：方向键移动、空格跳跃（可二段跳）、Shift 加速。长按 {key} 可切换不同小游戏。',
  'guide.play.caption': '双击进入游戏',
  'guide.tray.title': '更多设置',
  'guide.tray.desc':
    '右键点击系统托盘里的 Mirevan 图标：「设置」换形象/调参数，「帮助」随时重看本引导，「退出」关闭应用。',
  'guide.tray.hint': '右键托盘图标',
  'guide.tray.caption': '右键托盘图标 → 设置 / 帮助 / 退出',
  'guide.done.title': '都设置好啦！',
  'guide.done.desc': '想再看一遍？随时右键系统托盘里的 Mirevan 图标，选择「帮助」，就能重新打开这个引导。',
  'guide.done.replay': '托盘 → 帮助 重看',
};

export const TRANSLATIONS: Readonly<Record<AppLanguage, TranslationTable>> = Object.freeze({
  'en-US': Object.freeze(EN_US),
  'zh-CN': Object.freeze(ZH_CN),
});

function lookup(table: TranslationTable | undefined, key: string): string | undefined {
  if (!table || !Object.hasOwn(table, key)) return undefined;
  return table[key as TranslationKey];
}

// The text of `key` in `language`; the English text when that language has no
// table or its table lacks the key. A key no table knows comes back as the
// key itself, so a page shows something readable rather than stopping.
export function translate(language: string, key: TranslationKey): string {
  const table = Object.hasOwn(TRANSLATIONS, language) ? TRANSLATIONS[language as AppLanguage] : undefined;
  return lookup(table, key) ?? lookup(TRANSLATIONS['en-US'], key) ?? String(key);
}

export type TranslationValues = Readonly<Record<string, unknown>>;

const PLACEHOLDER = /\{(\w+)\}/g;

// Replaces every {word} (letters, digits, underscores) by the value of that
// name written as text; a missing or null value gives an empty text. Braces
// around anything else stay as written. Only the values' own names count, so
// "{constructor}" never picks up an inherited member.
export function fillPlaceholders(text: string, values: TranslationValues = {}): string {
  return text.replace(PLACEHOLDER, (_whole, name: string) => {
    const value = Object.hasOwn(values, name) ? values[name] : undefined;
    return value === undefined || value === null ? '' : String(value);
  });
}

// `translate`, then its placeholders filled from `values`.
export function translateFormat(language: string, key: TranslationKey, values: TranslationValues = {}): string {
  return fillPlaceholders(translate(language, key), values);
}

// The web view's preferred language as one of the two table languages; pages
// start with it until they have read the configuration.
export function preferredLanguage(): AppLanguage {
  const nav = (globalThis as { navigator?: { language?: unknown } }).navigator;
  return appLanguage(typeof nav?.language === 'string' ? nav.language : '');
}
