import { Button, Empty, Flex, Skeleton, Typography } from 'antd';
import { useEffect, useState } from 'react';
import { openUrl } from '../frame/openUrl';
import { invoke } from '../shell';
import {
  type NewsAction,
  type NewsItem,
  newsActionLabel,
  newsActions,
  newsItems,
  newsTags,
  runNewsAction,
  shownAction,
} from './news';

function ActionButton({ action }: { action: NewsAction }) {
  const shown = shownAction(action);
  if (!shown) return null;
  const label = newsActionLabel(action);
  if (shown.as === 'link') {
    return (
      <Button type="link" onClick={() => void openUrl(shown.url).catch(() => {})}>
        {label}
      </Button>
    );
  }
  return (
    <Button type={shown.kind} onClick={() => runNewsAction(action)}>
      {label}
    </Button>
  );
}

// Texts go in as React text, so markup in them shows as it is written.
function NewsCard({ item }: { item: NewsItem }) {
  const tags = newsTags(item);
  const actions = newsActions(item);
  return (
    <div className="main-news-card">
      <img className="main-news-picture" src={item.image} alt={item.title} />
      <div className="main-news-card-content">
        <p className="main-news-card-tags">
          {tags.map((tag, i) => (
            <span key={i}>{tag}</span>
          ))}
        </p>
        <Typography.Title level={4} className="main-news-card-title">
          {item.title}
        </Typography.Title>
        <p className="main-news-card-description">{item.description}</p>
        <Flex gap="small" wrap>
          {actions.map((action, i) => (
            <ActionButton key={i} action={action} />
          ))}
        </Flex>
      </div>
    </div>
  );
}

function PlaceholderCard() {
  return (
    <div className="main-news-card" data-testid="news-placeholder">
      <Skeleton.Image active style={{ width: 250, height: 250 }} />
      <div className="main-news-card-content" style={{ flex: 1 }}>
        <Skeleton.Button active style={{ width: 100 }} />
        <Skeleton.Input active block style={{ width: '80%' }} />
        <Skeleton active title paragraph={{ rows: 5, width: ['90%', '70%'] }} />
        <Flex gap="small">
          <Skeleton.Button active size="small" />
          <Skeleton.Button active size="small" />
        </Flex>
      </div>
    </div>
  );
}

const PLACEHOLDERS = [0, 1, 2];

// The news feed as cards, fetched once when the pane is first shown.
export function NewsPane() {
  const [news, setNews] = useState<NewsItem[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let shown = true;
    invoke('get_news')
      .then(
        (answer) => shown && setNews(newsItems(answer)),
        (error) => console.error('Ошибка загрузки новостей:', error),
      )
      .finally(() => shown && setLoading(false));
    return () => {
      shown = false;
    };
  }, []);

  if (loading) {
    return (
      <div className="main-news-list">
        {PLACEHOLDERS.map((i) => (
          <PlaceholderCard key={i} />
        ))}
      </div>
    );
  }
  return (
    <div className="main-news-list">
      {news.length === 0 ? (
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} />
      ) : (
        news.map((item) => <NewsCard key={item.id} item={item} />)
      )}
    </div>
  );
}
