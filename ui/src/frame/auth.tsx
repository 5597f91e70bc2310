import { createContext, useCallback, useContext, useEffect, useMemo, useState } from 'react';
import type { ReactNode } from 'react';
import { invoke } from '../shell';
import { useShellEvent } from '../shell/useShellEvent';
import { earlyTokenAnswer, takeTokenCheck } from './earlyTokenCheck';
import type { Profile } from './profile';
import { reloadFromStartPage } from './reload';

export interface AuthContextValue {
  identity: Profile | null;
  hasToken: boolean;
  loading: boolean;
  logout(): void;
  refresh(): Promise<void>;
}

const AuthContext = createContext<AuthContextValue | null>(null);

// The sign-in state of the page: checking (loading), signed in (a profile) or signed out.
export function AuthProvider({ children }: { children: ReactNode }) {
  const [identity, setIdentity] = useState<Profile | null>(null);
  // When the start page's early check has already answered "no token", the page starts signed
  // out: the check it would run has its answer.
  const [hasToken, setHasToken] = useState(() => earlyTokenAnswer() !== false);
  const [loading, setLoading] = useState(() => earlyTokenAnswer() !== false);

  // Re-reads the sign-in state. Any failure, or a profile answer that is empty, counts as signed
  // out without a word: the modal asks the user to sign in.
  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      const stored = Boolean(await (takeTokenCheck() ?? invoke('has_access_token')));
      setHasToken(stored);
      if (!stored) {
        setIdentity(null);
      } else {
        const profile = await invoke<Profile | null>('get_profile');
        if (profile) {
          setIdentity(profile);
        } else {
          setHasToken(false);
          setIdentity(null);
        }
      }
    } catch {
      setHasToken(false);
      setIdentity(null);
    } finally {
      setLoading(false);
    }
  }, []);

  // Forgets the user in this page only; the stored token stays, so a reload signs in again.
  const logout = useCallback(() => {
    setIdentity(null);
    setHasToken(false);
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  // A sign-in deep link arrived: take the new state in, then start every page afresh.
  useShellEvent('auth:success', async () => {
    await refresh();
    reloadFromStartPage();
  });

  const value = useMemo(
    () => ({ identity, hasToken, loading, logout, refresh }),
    [identity, hasToken, loading, logout, refresh],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within AuthProvider');
  return value;
}
