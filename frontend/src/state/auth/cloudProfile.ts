import { isObject } from '../../lib/json';
import { cloudUrl } from '../../lib/paths';

export interface Profile {
  username: string;
  email: string;
}

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

export async function fetchCloudProfile(token: string): Promise<Profile | undefined> {
  try {
    const res = await fetch(cloudUrl('/api/v1/profile'), { headers: { Authorization: `Bearer ${token}` } });
    if (!res.ok) return undefined;
    const reply: unknown = await res.json();
    if (!isObject(reply)) return undefined;
    const profile: unknown = reply.user ?? reply.profile ?? reply;
    if (!isObject(profile)) return undefined;
    const username = trimmedText(profile.username);
    const email = trimmedText(profile.email);
    return username || email ? { username, email } : undefined;
  } catch {
    return undefined;
  }
}
