// The news records as get_news answers them, and what a card's actions say and do.
import { installEngine } from '../engine/installEngine';
import { invoke } from '../shell';

export interface Version {
  id: string;
  title: string;
}

export interface NewsAction {
  type: string;
  action: string;
  label?: string | null;
  style?: string | null;
  version?: Version | null;
  url?: string | null;
}

export interface NewsItem {
  id: number;
  image: string;
  tags: string[];
  title: string;
  description: string;
  actions: NewsAction[];
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

// The news as get_news answered them, without the entries that are not records.
export function newsItems(answer: unknown): NewsItem[] {
  return Array.isArray(answer) ? (answer.filter(isRecord) as unknown as NewsItem[]) : [];
}

// A card's actions, without the ones that are not records; its tags, texts only.
export function newsActions(item: NewsItem): NewsAction[] {
  return Array.isArray(item.actions) ? (item.actions.filter(isRecord) as unknown as NewsAction[]) : [];
}

export function newsTags(item: NewsItem): string[] {
  return Array.isArray(item.tags) ? item.tags.filter((tag) => typeof tag === 'string') : [];
}

export const BUTTON_KINDS = ['primary', 'default', 'dashed', 'text', 'link'] as const;
export type ButtonKind = (typeof BUTTON_KINDS)[number];

const isText = (value: unknown): value is string => typeof value === 'string' && value !== '';

// How an action is shown: a button of a kind, a link-style button, or not at all.
export type ShownAction = { as: 'button'; kind: ButtonKind | undefined } | { as: 'link'; url: string };

export function shownAction(action: NewsAction): ShownAction | null {
  if (action.type === 'button') {
    const kind = BUTTON_KINDS.find((k) => k === action.style);
    return { as: 'button', kind };
  }
  if (action.type === 'link' && isText(action.url)) return { as: 'link', url: action.url };
  return null;
}

// The text of an action's button. An install without a label or a version says only "Get".
export function newsActionLabel(action: NewsAction): string {
  if (isText(action.label)) return action.label;
  if (action.action === 'engine::install') {
    const title = action.version?.title;
    return isText(title) ? `Get ${title}` : 'Get';
  }
  return 'Open';
}

// What a button does. Nothing is disabled while it runs: each click starts the action again.
export function runNewsAction(action: NewsAction): void {
  if (action.action === 'engine::install') {
    const id = action.version?.id;
    if (isText(id)) void installEngine(id);
  } else if (action.action === 'manager::upgrade') {
    // A failure is left to reach no one.
    void invoke('upgrade_manager').then((answer) => console.log('Ответ сервера:', answer));
  }
}
