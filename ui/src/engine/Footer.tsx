import { useEffect, useState } from 'react';
import { openUrl } from '../frame/openUrl';
import { settings } from '../settings';
import { invoke } from '../shell';

export function VersionLabel() {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let gone = false;
    invoke<string>('plugin:app|version').then(
      (answer) => !gone && setVersion(typeof answer === 'string' ? answer : String(answer ?? '')),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);
  return <span>Version: {version}</span>;
}

// An anchor without a target address: the web view never navigates, the browser opens the site.
export function MakerLink() {
  return (
    <a
      style={{ cursor: 'pointer', color: '#1677ff' }}
      onClick={() => void openUrl(settings.makerSite).catch(() => {})}
    >
      Vantoro
    </a>
  );
}

export function Footer() {
  return (
    <span className="powered-by">
      <VersionLabel />
      {' | '}
      {' '}
      <span>
        Powered by{' '}
        <MakerLink />
      </span>
    </span>
  );
}
